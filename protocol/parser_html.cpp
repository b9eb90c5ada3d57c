// Request encoding: request strings into frames, group masks, and the
// percent decoding of page texts.
#include "parser_html.h"

#include <iostream>

#include "mirror.h"
#include "request_items.h"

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

Frame encode_channel_item_softly(const RequestItem& item, EncodeCall& call, bool& yields)
{
    try {
        auto frame = encode_channel_item(item, call);
        yields = frame.has_value();
        return frame ? std::move(*frame) : Frame();
    } catch (const std::exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
        yields = true;
        return build_zero_frame();
    }
}

Frame encode_global_item_hard(const RequestItem& item)
{
    try {
        return encode_global_item(item);
    } catch (const EncodeError&) {
        throw;
    } catch (const std::exception& e) {
        throw EncodeError(item.key + ": " + e.what());
    }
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
    EncodeCall call;
    call.items = split_request(*request);
    call.request_groups = collect_request_groups(call.items);
    std::vector<Frame> frames;
    for (const RequestItem& item : call.items) {
        if (item.is_meter)
            continue;
        if (!item.is_channel) {
            frames.push_back(encode_global_item_hard(item));
            continue;
        }
        bool yields = false;
        Frame frame = encode_channel_item_softly(item, call, yields);
        if (yields)
            frames.push_back(std::move(frame));
    }
    const int count = static_cast<int>(frames.size());
    return {std::move(frames), count};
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
