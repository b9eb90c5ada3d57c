#include "box_model.h"

#include <algorithm>

#include "box_document.h"
#include "commands.h"
#include "mirror.h"
#include "wire_values.h"

namespace {

constexpr int K_CHANNELS = 8;

// Later values replace earlier ones; lists merge entry by entry; nulls
// (places a partial document leaves open) change nothing.
void merge_into(ordered_json& into, const ordered_json& from)
{
    if (from.is_null())
        return;
    if (into.is_object() && from.is_object()) {
        for (auto it = from.begin(); it != from.end(); ++it)
            merge_into(into[it.key()], it.value());
        return;
    }
    if (into.is_array() && from.is_array()) {
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (i < into.size())
                merge_into(into[i], from[i]);
            else
                into.push_back(from[i]);
        }
        return;
    }
    into = from;
}

const ordered_json& context_of(const ordered_json& doc)
{
    static const ordered_json none = ordered_json::object();
    if (doc.is_object()) {
        const auto it = doc.find("context");
        if (it != doc.end() && it->is_object())
            return *it;
    }
    return none;
}

const ordered_json* channel_in(const ordered_json& ctx, int c)
{
    const auto it = ctx.find("channels");
    if (it == ctx.end() || !it->is_array() || std::size_t(c) >= it->size() || !(*it)[std::size_t(c)].is_object())
        return nullptr;
    return &(*it)[std::size_t(c)];
}

bool known(const ordered_json& o, const char* key)
{
    return o.is_object() && o.contains(key) && !o[key].is_null();
}

std::string channel_path(int c, const std::string& key)
{
    return "channels/" + std::to_string(c) + "/" + key;
}

}  // namespace

BoxModel::BoxModel() : settings_(ordered_json::object())
{
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < K_CHANNELS; ++c)
        channels.push_back(ordered_json{{"id", c}});
    settings_["channels"] = std::move(channels);
}

void BoxModel::take_report(int cmd, const ordered_json& document)
{
    const ordered_json& ctx = context_of(document);
    switch (cmd) {
    case K_CMD_GLOBAL:
        for (const char* k : {"srcSel", "masterVol", "masterMute", "DelayUnit"})
            if (known(ctx, k))
                settings_[k] = ctx[k];
        return;
    case K_CMD_CHANNEL:
    case K_CMD_PEQ_A:
    case K_CMD_PEQ_B:
    case K_CMD_CHANNEL_NAME:
        break;
    case K_CMD_BASS:
        for (auto it = ctx.begin(); it != ctx.end(); ++it)
            if (it.key() != "version" && it->is_number())
                settings_[it.key()] = it.value();
        return;
    case K_CMD_PRESET_NAME:
        if (ctx.contains("presetRename") && ctx["presetRename"].is_object()) {
            const ordered_json& r = ctx["presetRename"];
            if (r.value("index", ordered_json()).is_number_integer() && r.value("name", ordered_json()).is_string())
                preset_names_[r["index"].get<int>()] = r["name"].get<std::string>();
        }
        return;
    case K_CMD_VERSION:
        if (known(ctx, "deviceVersion") && ctx["deviceVersion"].is_string())
            firmware_ = ctx["deviceVersion"].get<std::string>();
        return;
    default:
        return;  // meters, the auto-EQ's result and spectrum: no settings
    }
    // The channel and band replies return the decoder's whole documents, which
    // also hold what the program last sent to other channels; only the
    // channel the reply is about is taken (the channel name reply holds that
    // one channel alone).
    const auto list = ctx.find("channels");
    if (list == ctx.end() || !list->is_array())
        return;
    const double unit = mirror().DelayUnit;
    for (std::size_t c = 0; c < std::min<std::size_t>(list->size(), K_CHANNELS); ++c) {
        const ordered_json& from = (*list)[c];
        if (!from.is_object() || from.empty())
            continue;
        ordered_json& into = settings_["channels"][c];
        if (cmd == K_CMD_CHANNEL_NAME) {
            if (from.contains("chname"))
                into["chname"] = from["chname"];
            continue;
        }
        if (cmd == K_CMD_CHANNEL && !from.contains("Vol"))
            continue;  // a channel the box has not reported yet
        for (auto it = from.begin(); it != from.end(); ++it) {
            const std::string& k = it.key();
            if (k == "band" && cmd != K_CMD_CHANNEL && it->is_array()) {
                ordered_json& bands = into["band"];
                if (!bands.is_array())
                    bands = ordered_json::array();
                const std::size_t first = cmd == K_CMD_PEQ_A ? 0 : 6;
                const std::size_t last = cmd == K_CMD_PEQ_A ? 6 : 8;
                for (std::size_t b = first; b < std::min(last, it->size()); ++b) {
                    while (bands.size() <= b)
                        bands.push_back(ordered_json::object());
                    bands[b] = (*it)[b];
                }
            } else if (cmd == K_CMD_CHANNEL && k != "chname" && k != "id" && k != "band") {
                if (k == "Delay" && it->is_number())
                    into[k] = delay_unit_to_ms(it->get<double>(), int(unit));
                else
                    into[k] = it.value();
            }
        }
    }
}

void BoxModel::set_value(const std::string& path, const ordered_json& value, ChangeSet* changes)
{
    const ordered_json before = value_at_path(settings_, path);
    set_at_path(settings_, path, value);
    if (changes)
        changes->note(path, before, value);
}

void BoxModel::join_group(int channel, int group, ChangeSet* changes)
{
    if (group == 0 || channel < 0 || channel >= K_CHANNELS)
        return;
    const ordered_json* joining = channel_in(settings_, channel);
    if (joining && joining->value("group", ordered_json()) == ordered_json(group))
        return;  // already in that group: nothing is copied
    for (int c = 0; c < K_CHANNELS; ++c) {
        const ordered_json* member = channel_in(settings_, c);
        if (c == channel || !member || member->value("group", ordered_json()) != ordered_json(group))
            continue;
        const ordered_json copy = *member;
        for (const std::string& key : group_shared_keys()) {
            const auto it = copy.find(key);
            if (it == copy.end())
                continue;
            for (const std::string& leaf : leaf_paths(ordered_json{{key, *it}}))
                set_value(channel_path(channel, leaf), value_at_path(copy, leaf), changes);
        }
        return;
    }
}

void BoxModel::take_written(const FrameEffect& effect, ChangeSet* changes)
{
    if (effect.joined_group)
        join_group(effect.joined_group->first, effect.joined_group->second, changes);
    if (effect.settings.is_object()) {
        const ordered_json& ctx = context_of(effect.settings);
        for (const std::string& path : leaf_paths(ctx))
            set_value(path, value_at_path(ctx, path), changes);
    }
    if (effect.preset_name)
        preset_names_[effect.preset_name->first] = effect.preset_name->second;
    if (effect.unknown_after)
        forget();
}

void BoxModel::whole_read_started()
{
    whole_read_open_ = true;
}

void BoxModel::whole_read_done()
{
    if (!whole_read_open_)
        return;
    whole_read_open_ = false;
    current_ = true;
}

void BoxModel::forget()
{
    current_ = false;
    whole_read_open_ = false;
}

bool BoxModel::has_settings() const
{
    if (!known(settings_, "srcSel") || !known(settings_, "masterVol") || !known(settings_, "masterMute"))
        return false;
    for (int c = 0; c < output_count(); ++c) {
        const ordered_json* ch = channel_in(settings_, c);
        if (!ch)
            return false;
        for (const char* key : {"chname", "driver", "group", "Vol", "input"})
            if (!known(*ch, key))
                return false;
    }
    return true;
}

ordered_json BoxModel::value(const std::string& path) const
{
    return value_at_path(settings_, path);
}

ordered_json BoxModel::document(int delay_unit) const
{
    ordered_json ctx = settings_;
    ctx["DelayUnit"] = delay_unit;
    for (ordered_json& ch : ctx["channels"])
        if (ch.contains("Delay") && ch["Delay"].is_number())
            ch["Delay"] = round_decimals(ms_to_delay_unit(ch["Delay"].get<double>(), delay_unit), 3);
    const ordered_json reported{{"context", std::move(ctx)}};
    ordered_json doc = box_document(reported, reported, reported, reported);
    ordered_json& channels = doc["context"]["channels"];
    while (channels.size() > std::size_t(output_count()))
        channels.erase(channels.size() - 1);
    return doc;
}
