#include "document.h"

#include <cmath>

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
    const auto limit = [max_depth](int depth, ordered_json::parse_event_t event, ordered_json&) {
        if ((event == ordered_json::parse_event_t::object_start || event == ordered_json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw JsonLimitError("JSON text nested deeper than " + std::to_string(max_depth) + " levels");
        return true;
    };
    return ordered_json::parse(text.begin(), text.end(), limit);
}

ordered_json parse_document(std::string_view text)
{
    return parse_json_bounded(text, K_DOCUMENT_MAX_BYTES, K_JSON_MAX_DEPTH);
}

std::string file_json_text(const ordered_json& doc, int indent, std::size_t max_bytes)
{
    std::string compact = doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (compact.size() > max_bytes)
        throw JsonLimitError("the text would hold " + std::to_string(compact.size()) +
                             " bytes, more than the limit of " + std::to_string(max_bytes));
    std::string indented = doc.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
    if (indented.size() <= max_bytes && indented.size() <= 4 * compact.size())
        return indented;
    return compact;
}
