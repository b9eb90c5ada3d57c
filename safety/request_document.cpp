#include "request_document.h"

#include <cmath>
#include <set>

#include "parser_html.h"
#include "payload_layout.h"
#include "request_items.h"
#include "wire_values.h"

namespace {

struct SettingKeys {
    std::set<std::string> whole_box, channel, band;
};

const SettingKeys& setting_keys()
{
    static const SettingKeys keys = [] {
        SettingKeys k;
        for (const PayloadField& f : payload_fields()) {
            if (f.id.channel < 0)
                k.whole_box.insert(f.id.key);
            else if (f.id.index < 0)
                k.channel.insert(f.id.key);
            else if (f.id.key != "inputGain")
                k.band.insert(f.id.key);
        }
        return k;
    }();
    return keys;
}

std::optional<int> position(const std::string& text, int count)
{
    const auto v = small_integer(text);
    if (!v || *v < 0 || *v >= count)
        return std::nullopt;
    return v;
}

ordered_json number_of(const std::string& text)
{
    if (const auto i = parse_integer_text(text))
        return *i;
    const auto d = parse_number_text(text);
    if (d && std::isfinite(*d))
        return *d;
    return nullptr;
}

ordered_json& channel_entry(ordered_json& ctx, int n)
{
    ordered_json& channels = ctx["channels"];
    if (!channels.is_array())
        channels = ordered_json::array();
    while (channels.size() <= std::size_t(n))
        channels.push_back({{"id", static_cast<int>(channels.size())}});
    return channels[std::size_t(n)];
}

ordered_json& list_entry(ordered_json& ch, const char* list, int i)
{
    ordered_json& entries = ch[list];
    if (!entries.is_array())
        entries = ordered_json::array();
    while (entries.size() <= std::size_t(i))
        entries.push_back(nullptr);
    if (!entries[std::size_t(i)].is_object())
        entries[std::size_t(i)] = ordered_json::object();
    return entries[std::size_t(i)];
}

void channel_item(ordered_json& ctx, const RequestItem& item)
{
    const SettingKeys& keys = setting_keys();
    if (item.parts.size() < 3 || item.parts[0] != "channel")
        return;
    const auto n = position(item.parts[1], 8);
    const std::string& key = item.parts[2];
    if (!n)
        return;
    if (key == "chname" && item.parts.size() == 3) {
        channel_entry(ctx, *n)["chname"] = percent_decode_value(*item.value);
        return;
    }
    const ordered_json value = number_of(*item.value);
    if (value.is_null())
        return;
    if (key == "band" && item.parts.size() == 5 && keys.band.count(item.parts[4])) {
        if (const auto b = position(item.parts[3], 8))
            list_entry(channel_entry(ctx, *n), "band", *b)[item.parts[4]] = value;
    } else if (key == "input" && item.parts.size() == 5 && item.parts[4] == "inputGain") {
        if (const auto i = position(item.parts[3], 4))
            list_entry(channel_entry(ctx, *n), "input", *i)["inputGain"] = value;
    } else if (item.parts.size() == 3 && keys.channel.count(key)) {
        channel_entry(ctx, *n)[key] = value;
    }
}

void walk(const ordered_json& box, const ordered_json& shape, ordered_json& out)
{
    if (shape.is_object()) {
        out = ordered_json::object();
        for (auto it = shape.begin(); it != shape.end(); ++it) {
            if (it.key() == "id") {
                out["id"] = it.value();
                continue;
            }
            const bool has = box.is_object() && box.contains(it.key());
            walk(has ? box[it.key()] : ordered_json(), it.value(), out[it.key()]);
        }
    } else if (shape.is_array()) {
        out = ordered_json::array();
        for (std::size_t i = 0; i < shape.size(); ++i) {
            out.push_back(nullptr);
            walk(box.is_array() && i < box.size() ? box[i] : ordered_json(), shape[i], out.back());
        }
    } else {
        out = shape.is_null() ? ordered_json() : box;
    }
}

}  // namespace

ordered_json request_document(const std::string& request)
{
    ordered_json doc = {{"context", ordered_json::object()}};
    ordered_json& ctx = doc["context"];
    for (const RequestItem& item : split_request(request)) {
        if (item.is_meter || !item.value)
            continue;
        if (item.is_channel) {
            channel_item(ctx, item);
        } else if (setting_keys().whole_box.count(item.key)) {
            const ordered_json value = number_of(*item.value);
            if (!value.is_null())
                ctx[item.key] = value;
        }
    }
    return doc;
}

ordered_json values_in(const ordered_json& box, const ordered_json& shape)
{
    ordered_json out;
    walk(box, shape, out);
    return out;
}
