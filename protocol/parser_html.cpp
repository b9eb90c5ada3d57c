// Request encoding: request strings into frames, group masks, and the
// percent decoding of page texts.
#include "parser_html.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>

#include "mirror.h"
#include "request_items.h"
#include "wire_values.h"

namespace {

// First pass: the groups that `group` items of the string give.
std::map<int, int> collect_request_groups(const std::vector<RequestItem>& items)
{
    std::map<int, int> groups;
    for (const RequestItem& item : items) {
        if (!item.is_channel || item.is_meter || !item.value || item.parts.size() < 3 || item.parts[2] != "group")
            continue;
        const auto channel = small_integer(item.parts[1]);
        const auto group = small_integer(*item.value);
        if (channel && group)
            groups[*channel] = *group;
    }
    return groups;
}

// A failed channel item logs and yields the all-zero frame.
ChannelOutcome encode_channel_item_softly(const RequestItem& item, EncodeCall& call)
{
    try {
        return encode_channel_item(item, call);
    } catch (const std::exception& e) {
        call.log.add(std::string("Error: ") + e.what());
        return {build_zero_frame(), false};
    }
}

Frame encode_global_item_hard(const RequestItem& item, CappedLog& log)
{
    try {
        return encode_global_item(item, log);
    } catch (const EncodeError&) {
        throw;
    } catch (const std::exception& e) {
        throw EncodeError(item.key + ": " + e.what());
    }
}

// Refuses a string above the limits before it is cut into items.
void check_request_limits(const std::string& request)
{
    if (request.size() > K_REQUEST_MAX_BYTES)
        throw EncodeError("the request of " + std::to_string(request.size()) + " bytes is larger than the limit of " +
                          std::to_string(K_REQUEST_MAX_BYTES) + " bytes");
    const std::size_t items = std::size_t(std::count(request.begin(), request.end(), '&')) + 1;
    if (items > K_REQUEST_MAX_ITEMS)
        throw EncodeError("the request holds " + std::to_string(items) + " items; at most " +
                          std::to_string(K_REQUEST_MAX_ITEMS) + " are taken");
}

// Items that no key of the encoder knows (empty ones included): each goes
// out as the all-zero frame, and the string names them in one line.
class UnknownItems {
public:
    void add(const RequestItem& item)
    {
        if (++count_ <= K_SHOWN)
            shown_ += (shown_.empty() ? "'" : ", '") + shortened(item.text, 40) + "'";
    }
    void log_to(CappedLog& log) const
    {
        if (count_ == 0)
            return;
        std::string line = "All-zero frame for " + std::to_string(count_) + " request item" +
            (count_ == 1 ? "" : "s") + " that " + (count_ == 1 ? "is" : "are") + " empty or not recognised: " + shown_;
        if (count_ > K_SHOWN)
            line += " \xE2\x80\xA6 and " + std::to_string(count_ - K_SHOWN) + " more";
        log.add(line);
    }

private:
    static constexpr std::size_t K_SHOWN = 5;
    std::size_t count_ = 0;
    std::string shown_;
};

// Writes what a call logged when the call ends, also when it fails.
struct LogAtEnd {
    CappedLog& log;
    ~LogAtEnd() { log.flush(); }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The group of a groups-document entry, when it is a whole number.
std::optional<long long> entry_group(const ordered_json& channels, int channel)
{
    if (!channels.is_array() || channel < 0 || std::size_t(channel) >= channels.size())
        return std::nullopt;
    const ordered_json& entry = channels[std::size_t(channel)];
    if (!entry.is_object())
        return std::nullopt;
    const auto it = entry.find("group");
    if (it == entry.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

}  // namespace

std::pair<std::vector<Frame>, int> parse_data(const std::optional<std::string>& request)
{
    if (!request || request->empty())
        return {{build_meter_poll()}, 1};
    check_request_limits(*request);
    EncodeCall call;
    const LogAtEnd log_at_end{call.log};
    call.items = split_request(*request);
    call.request_groups = collect_request_groups(call.items);
    // The limits above bound the frames of one string, all-zero ones included.
    UnknownItems unknown;
    std::vector<Frame> frames;
    for (const RequestItem& item : call.items) {
        if (item.is_meter)
            continue;
        if (item.key == "DelayUnit") {
            // The dispatcher has read and logged it; the box gets what it
            // has always got for it.
            frames.push_back(build_zero_frame());
            continue;
        }
        if (!item.is_channel) {
            if (is_global_key(item.key)) {
                frames.push_back(encode_global_item_hard(item, call.log));
            } else {
                unknown.add(item);
                frames.push_back(build_zero_frame());
            }
            continue;
        }
        ChannelOutcome outcome = encode_channel_item_softly(item, call);
        if (outcome.unrecognised) {
            unknown.add(item);
            frames.push_back(build_zero_frame());
        } else if (outcome.frame) {
            frames.push_back(std::move(*outcome.frame));
        }
    }
    unknown.log_to(call.log);
    const int count = static_cast<int>(frames.size());
    return {std::move(frames), count};
}

std::vector<std::string> unknown_request_items(const std::string& request)
{
    std::vector<std::string> unknown;
    if (request.empty())
        return unknown;
    for (const RequestItem& item : split_request(request)) {
        if (item.is_meter)
            continue;
        const bool known = item.is_channel ? is_channel_key(item) : item.key != "DelayUnit" && is_global_key(item.key);
        if (!known)
            unknown.push_back(item.text);
    }
    return unknown;
}

int calculate_group_mask(int channel, const ordered_json* groups)
{
    const ordered_json& doc = groups ? *groups : mirror().latest_ab_data;
    if (!doc.is_object() || !doc.contains("context") || !doc["context"].is_object())
        return 0;
    const auto found = doc["context"].find("channels");
    if (found == doc["context"].end())
        return 0;
    const auto target = entry_group(*found, channel);
    // Only a positive group joins channels; 0 (and anything below) is none.
    if (!target || *target <= 0)
        return 0;
    int mask = 0;
    for (int i = 0; i < 8; ++i)
        if (entry_group(*found, i) == target)
            mask |= 1 << i;
    return mask;
}

ordered_json create_current_data_with_groups(const std::map<int, int>& request_groups)
{
    const ordered_json& mirror_channels = mirror().latest_ab_data["context"]["channels"];
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < 8; ++i) {
        ordered_json entry = ordered_json::object();
        const auto given = request_groups.find(i);
        if (given != request_groups.end()) {
            entry["group"] = given->second;
        } else if (mirror_channels.is_array() && std::size_t(i) < mirror_channels.size() &&
                   mirror_channels[std::size_t(i)].is_object() && mirror_channels[std::size_t(i)].contains("group")) {
            entry["group"] = mirror_channels[std::size_t(i)]["group"];
        }
        channels.push_back(std::move(entry));
    }
    ordered_json doc;
    doc["context"]["channels"] = std::move(channels);
    return doc;
}

std::string url_decode(const std::string& text)
{
    static const std::pair<const char*, const char*> K_CODES[] = {
        {"%7B", "{"}, {"%7D", "}"}, {"%22", "\""}, {"%3A", ":"}, {"%2C", ","}, {"%5B", "["},
        {"%5D", "]"}, {"%20", " "}, {"%2F", "/"},  {"%3F", "?"}, {"%3D", "="}, {"%26", "&"},
        {"%25", "%"}, {"%23", "#"}, {"%2B", "+"},  {"%24", "$"}, {"%40", "@"}, {"%3B", ";"},
        {"%3C", "<"}, {"%3E", ">"}, {"%5C", "\\"}, {"%5E", "^"}, {"%60", "`"}, {"%7C", "|"}};
    std::string out = text;
    for (const auto& [code, character] : K_CODES) {
        std::string next;
        next.reserve(out.size());
        std::size_t start = 0;
        for (std::size_t at = out.find(code); at != std::string::npos; at = out.find(code, start)) {
            next.append(out, start, at - start);
            next += character;
            start = at + 3;
        }
        next.append(out, start, std::string::npos);
        out = std::move(next);
    }
    return out;
}

namespace {

constexpr std::pair<const char*, char> K_PERCENT_CODES[] = {
    {"%7B", '{'}, {"%7D", '}'}, {"%22", '"'}, {"%3A", ':'}, {"%2C", ','},  {"%5B", '['}, {"%5D", ']'}, {"%20", ' '},
    {"%2F", '/'}, {"%3F", '?'}, {"%3D", '='}, {"%26", '&'}, {"%25", '%'},  {"%23", '#'}, {"%2B", '+'}, {"%24", '$'},
    {"%40", '@'}, {"%3B", ';'}, {"%3C", '<'}, {"%3E", '>'}, {"%5C", '\\'}, {"%5E", '^'}, {"%60", '`'}, {"%7C", '|'}};

// The code of each byte that has one (null for the others): a whole request
// passes through here, so one look-up per byte.
const std::array<const char*, 256>& percent_code_of_byte()
{
    static const std::array<const char*, 256> table = [] {
        std::array<const char*, 256> t{};
        for (const auto& [code, character] : K_PERCENT_CODES)
            t[static_cast<unsigned char>(character)] = code;
        return t;
    }();
    return table;
}

}  // namespace

std::string percent_encode_value(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const std::array<const char*, 256>& codes = percent_code_of_byte();
    for (char c : text) {
        if (const char* code = codes[static_cast<unsigned char>(c)])
            out += code;
        else
            out += c;
    }
    return out;
}

std::string percent_decode_value(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* decoded = nullptr;
        if (text[i] == '%') {
            for (const auto& [code, character] : K_PERCENT_CODES) {
                if (text.compare(i, 3, code) == 0) {
                    decoded = &character;
                    break;
                }
            }
        }
        if (decoded) {
            out += *decoded;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool holds_factory_reset(const std::string& request)
{
    std::size_t start = 0;
    while (start <= request.size()) {
        std::size_t end = request.find('&', start);
        if (end == std::string::npos)
            end = request.size();
        // The key ends at the first '=' of this item; searching no further
        // than the item keeps a string of a million '&' linear.
        const auto first = request.begin() + std::ptrdiff_t(start), last = request.begin() + std::ptrdiff_t(end);
        std::size_t key_end = std::size_t(std::find(first, last, '=') - request.begin());
        std::size_t b = start, e = key_end;
        while (b < e && is_blank(request[b]))
            ++b;
        while (e > b && is_blank(request[e - 1]))
            --e;
        static const std::string key = "factoryreset";
        if (e - b == key.size() &&
            std::equal(key.begin(), key.end(), request.begin() + std::ptrdiff_t(b),
                       [](char k, char c) { return k == std::tolower(static_cast<unsigned char>(c)); }))
            return true;
        start = end + 1;
    }
    return false;
}
