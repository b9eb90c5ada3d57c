#include "document.h"
#include "json_dump.h"

#include <algorithm>
#include <cmath>
#include <memory>

const int superbass_freqs[15] = {20, 25, 32, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500};

long long superbass_hz(double value)
{
    if (value >= 20)
        return static_cast<long long>(std::trunc(value));
    const double i = std::trunc(value);
    return (i >= 0 && i <= 14) ? superbass_freqs[static_cast<int>(i)] : 20;
}

ordered_json make_document()
{
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    return doc;
}

ordered_json make_document_with_channels(int n)
{
    ordered_json doc = make_document();
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < n; ++i)
        channels.push_back(ordered_json::object());
    doc["context"]["channels"] = std::move(channels);
    return doc;
}

std::string document_text(const ordered_json& doc, bool ensure_ascii)
{
    // Serialised into a buffer that keeps its capacity between calls, so the
    // meter document (ten times a second) costs one allocation: the result.
    thread_local std::string buffer;
    buffer.clear();
    using serializer = nlohmann::detail::serializer<ordered_json>;
    serializer out(nlohmann::detail::output_adapter<char, std::string>(buffer), ' ',
                   ordered_json::error_handler_t::replace);
    out.dump(doc, false, ensure_ascii, 0);
    return buffer;
}

std::string value_text(const ordered_json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    // Integers print without a point; decimals in their shortest round-trip
    // form with at least one digit after the point (-10.0 stays -10.0).
    return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json parse_json_bounded(std::string_view text, std::size_t max_bytes, int max_depth)
{
    if (text.size() > max_bytes)
        throw JsonLimitError("JSON text of " + std::to_string(text.size()) + " bytes is larger than the limit of " +
                             std::to_string(max_bytes) + " bytes");
    // The parser reports the depth of every value it starts: the number of
    // objects and lists around it.  Throwing stops the parse at once.
    // Every value costs the parsed document far more than its text (a few
    // bytes of "[]," become a node of dozens): their number is bounded too,
    // so that no text makes the document many times its own size.
    std::size_t values = 0;
    const auto limit = [max_depth, &values](int depth, ordered_json::parse_event_t event, ordered_json&) {
        if ((event == ordered_json::parse_event_t::object_start || event == ordered_json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw JsonLimitError("JSON text nested deeper than " + std::to_string(max_depth) + " levels");
        if ((event == ordered_json::parse_event_t::value || event == ordered_json::parse_event_t::object_start ||
             event == ordered_json::parse_event_t::array_start) &&
            ++values > K_JSON_MAX_VALUES)
            throw JsonLimitError("JSON text holds more than " + std::to_string(K_JSON_MAX_VALUES) + " values");
        return true;
    };
    return ordered_json::parse(text.begin(), text.end(), limit);
}

ordered_json parse_document(std::string_view text)
{
    return parse_json_bounded(text, K_DOCUMENT_MAX_BYTES, K_JSON_MAX_DEPTH);
}

namespace {

// Output for nlohmann's serializer that stops once the text would pass a
// limit, before the bytes are kept.
struct TextOverLimit { };

class CappedText : public nlohmann::detail::output_adapter_protocol<char> {
public:
    CappedText(std::string& out, std::size_t max) : out_(out), max_(max) { }
    void write_character(char c) override
    {
        if (out_.size() >= max_)
            throw TextOverLimit{};
        out_.push_back(c);
    }
    void write_characters(const char* s, std::size_t n) override
    {
        if (n > max_ - out_.size())
            throw TextOverLimit{};
        out_.append(s, n);
    }

private:
    std::string& out_;
    std::size_t max_;
};

}  // namespace

std::optional<std::string> dump_within(const ordered_json& doc, int indent, bool ensure_ascii, std::size_t max_bytes)
{
    std::string text;
    try {
        nlohmann::detail::serializer<ordered_json> writer(std::make_shared<CappedText>(text, max_bytes), ' ',
                                                          ordered_json::error_handler_t::replace);
        writer.dump(doc, indent >= 0, ensure_ascii, indent >= 0 ? static_cast<unsigned>(indent) : 0u);
    } catch (const TextOverLimit&) {
        return std::nullopt;
    }
    return text;
}

std::string file_json_text(const ordered_json& doc, int indent, std::size_t max_bytes)
{
    std::optional<std::string> compact = dump_within(doc, -1, false, max_bytes);
    if (!compact)
        throw JsonLimitError("the text would hold more than the limit of " + std::to_string(max_bytes) + " bytes");
    std::optional<std::string> indented = dump_within(doc, indent, false, std::min(max_bytes, 4 * compact->size()));
    return indented ? std::move(*indented) : std::move(*compact);
}
