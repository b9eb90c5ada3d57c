#include "document_compare.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "document.h"
#include "mirror.h"
#include "parser_html.h"
#include "payload_layout.h"
#include "wire_values.h"
#include "wizard_tables.h"

namespace {

const ordered_json& null_value()
{
    static const ordered_json n;
    return n;
}

const ordered_json* member(const ordered_json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const ordered_json* list_entry(const ordered_json* list, int i)
{
    if (!list || !list->is_array() || i < 0 || std::size_t(i) >= list->size())
        return nullptr;
    return &(*list)[std::size_t(i)];
}

const ordered_json* context_of(const ordered_json& doc)
{
    const ordered_json* ctx = member(doc, "context");
    return ctx && ctx->is_object() ? ctx : nullptr;
}

// The delay unit a document's Delay values are written in: its own when it
// names a known one, else the one the box reported last.
int delay_unit_of(const ordered_json& doc, int forced = -1)
{
    if (forced >= 0 && forced <= 2)
        return forced;
    if (const ordered_json* ctx = context_of(doc))
        if (const ordered_json* u = member(*ctx, "DelayUnit"))
            if (u->is_number_integer() && u->get<long long>() >= 0 && u->get<long long>() <= 2)
                return static_cast<int>(u->get<long long>());
    return mirror().DelayUnit;
}

// A small document may name fewer than four inputs of a channel, and leave
// channels, bands or inputs it does not touch as null; the load packs four
// inputs and wants objects, so the gaps are filled with empty entries.
void fill_gaps(ordered_json& list, std::size_t at_least)
{
    for (ordered_json& entry : list)
        if (entry.is_null())
            entry = ordered_json::object();
    while (list.size() < at_least)
        list.push_back(ordered_json::object());
}

ordered_json with_gaps_filled(const ordered_json& doc)
{
    ordered_json copy = doc;
    if (!copy.is_object() || !copy.contains("context") || !copy["context"].is_object())
        return copy;
    ordered_json& ctx = copy["context"];
    if (!ctx.contains("channels") || !ctx["channels"].is_array())
        return copy;
    fill_gaps(ctx["channels"], 0);
    for (ordered_json& ch : ctx["channels"]) {
        if (!ch.is_object())
            continue;
        if (ch.contains("input") && ch["input"].is_array())
            fill_gaps(ch["input"], 4);
        if (ch.contains("band") && ch["band"].is_array())
            fill_gaps(ch["band"], 0);
    }
    return copy;
}

std::vector<uint8_t> payload_of(const ordered_json& doc, const CompareOptions& options, const char* which)
{
    const int unit = delay_unit_of(doc, options.delay_unit);
    try {
        return options.absent_means_default ? bulk_payload(doc, unit) : bulk_payload(with_gaps_filled(doc), unit);
    } catch (const EncodeError& e) {
        throw EncodeError(std::string(which) + " document: " + e.what());
    }
}

std::string channel_title(int channel)
{
    return channel < 0 ? "General" : "OUT " + std::to_string(channel + 1);
}

std::string item_value(const ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? "1" : "0";
    return value_text(v);
}

// A value as a number: numbers, true/false, texts that hold one.
std::optional<double> numeric(const ordered_json& v)
{
    if (v.is_number())
        return v.get<double>();
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string())
        return parse_number_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

// The super bass crossover: the load takes an index (below 20) or a
// frequency; a request only an index of the table, the nearest one.
std::string crossover_index(const ordered_json& v)
{
    const double x = numeric(v).value_or(0.0);
    if (x < 20)
        return std::to_string(x >= 0 && x < 15 ? static_cast<int>(std::trunc(x)) : 0);
    int best = 0;
    for (int i = 1; i < 15; ++i)
        if (std::fabs(superbass_freqs[i] - x) < std::fabs(superbass_freqs[best] - x))
            best = i;
    return std::to_string(best);
}

// The text a request carries for a setting.  Settings that the encoder
// reads as integers (switches, frequencies, slopes) get the whole part, as
// the load takes it, so that 1000.0 in a file does not fail the item.
std::string request_value(const PayloadField& f, const ordered_json& v)
{
    if (f.id.key == "sBassXovFreq")
        return crossover_index(v);
    if (f.fallback.is_number_integer()) {
        const auto x = numeric(v);
        if (x && std::isfinite(*x) && std::fabs(*x) < 1e15)
            return std::to_string(static_cast<long long>(std::trunc(*x)));
    }
    return item_value(v);
}

const PayloadField& field_of(const SettingId& id)
{
    static const std::map<SettingId, const PayloadField*> by_id = [] {
        std::map<SettingId, const PayloadField*> m;
        for (const PayloadField& f : payload_fields())
            m[f.id] = &f;
        return m;
    }();
    return *by_id.at(id);
}

std::string channel_key(int c, const std::string& rest)
{
    return "channel-" + std::to_string(c) + "-" + rest;
}

std::string delay_text(const ordered_json& value, int to_unit, int from_unit)
{
    if (to_unit == from_unit || !value.is_number())
        return item_value(value);
    const double ms = delay_unit_to_ms(value.get<double>(), to_unit);
    return value_text(ordered_json(round_decimals(ms_to_delay_unit(ms, from_unit), 3)));
}

struct RequestBuilder {
    const ordered_json& from;
    const ordered_json& to;
    std::vector<std::string> out;
    int delay_unit;  // as the diff read delays
    bool absent_means_default;  // as the diff read absent keys
    std::set<std::tuple<int, int, std::string>> done;  // bands and filters already written

    // The value a request gives a setting: the second document's; when it
    // has none, the load's default or (for a small document) the first's.
    ordered_json target(const PayloadField& f) const
    {
        ordered_json v = setting_value(to, f.id);
        if (v.is_null() && !absent_means_default)
            v = setting_value(from, f.id);
        return v.is_null() ? f.fallback : v;
    }

    std::string value_of(const SettingId& id) const
    {
        const PayloadField& f = field_of(id);
        return request_value(f, target(f));
    }

    void band(const SettingId& id)
    {
        if (!done.insert({id.channel, id.index, "band"}).second)
            return;
        std::vector<SettingId> ids;
        for (const char* k : {"enable", "freq", "gain", "q", "filter"})
            ids.push_back(SettingId{id.channel, id.index, k});
        std::string text;
        for (const SettingId& b : ids) {
            if (!text.empty())
                text += '&';
            text += channel_key(id.channel, "band-" + std::to_string(id.index) + "-" + b.key) + "=" + value_of(b);
        }
        out.push_back(text);
    }

    void filter(const SettingId& id)
    {
        const std::string prefix = id.key.substr(0, 7);  // bandlpf or bandhpf
        if (!done.insert({id.channel, -1, prefix}).second)
            return;
        std::string text;
        for (const char* k : {"Enable", "Freq", "Rolloff"}) {
            const SettingId f{id.channel, -1, prefix + k};
            if (!text.empty())
                text += '&';
            text += channel_key(id.channel, f.key) + "=" + value_of(f);
        }
        out.push_back(text);
    }

    void setting(const SettingChange& ch)
    {
        const SettingId& id = ch.id;
        const ordered_json value = target(field_of(id));
        if (id.channel < 0) {
            out.push_back(id.key + "=" + value_of(id));
        } else if (id.index >= 0 && id.key != "inputGain") {
            band(id);
        } else if (id.key.rfind("bandlpf", 0) == 0 || id.key.rfind("bandhpf", 0) == 0) {
            filter(id);
        } else if (id.key == "inputGain") {
            // The input is routed (insrc 1) while its gain is above 0.
            const std::string input = std::to_string(id.index);
            const auto gain = parse_number_text(item_value(value));
            out.push_back(channel_key(id.channel, "input-" + input + "-inputGain=") + item_value(value) + "&" +
                          channel_key(id.channel, "insrc-" + input) + "=" + (gain && *gain > 0 ? "1" : "0"));
        } else if (id.key == "chname") {
            const std::string name = value.is_string() ? value.get<std::string>() : item_value(value);
            out.push_back(channel_key(id.channel, "chname=") + percent_encode_value(name));
        } else if (id.key == "Delay") {
            const int to_unit = delay_unit_of(to, delay_unit);
            const int box_unit = delay_unit_of(from, delay_unit);
            out.push_back(channel_key(id.channel, "Delay=") + delay_text(value, to_unit, box_unit));
        } else {
            out.push_back(channel_key(id.channel, id.key + "=") + value_of(id));
        }
    }
};

std::string shown(const ordered_json& v)
{
    if (v.is_string())
        return ordered_json(v.get<std::string>()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return item_value(v);
}

}  // namespace

bool SettingId::operator<(const SettingId& o) const
{
    return std::tie(channel, index, key) < std::tie(o.channel, o.index, o.key);
}

std::size_t DocumentDiff::count() const
{
    std::size_t n = 0;
    for (const ChannelChanges& g : groups)
        n += g.changes.size();
    return n;
}

ordered_json setting_value(const ordered_json& doc, const SettingId& id)
{
    const ordered_json* ctx = context_of(doc);
    if (!ctx)
        return null_value();
    const ordered_json* v = nullptr;
    if (id.channel < 0) {
        v = member(*ctx, id.key.c_str());
    } else if (const ordered_json* ch = list_entry(member(*ctx, "channels"), id.channel)) {
        if (id.key == "inputGain")
            v = list_entry(member(*ch, "input"), id.index);
        else if (id.index >= 0)
            v = list_entry(member(*ch, "band"), id.index);
        else
            v = ch;
        v = v ? member(*v, id.key.c_str()) : nullptr;
    }
    return v ? *v : null_value();
}

DocumentDiff compare_documents(const ordered_json& from, const ordered_json& to, const CompareOptions& options)
{
    DocumentDiff diff;
    diff.delay_unit = options.delay_unit;
    diff.absent_means_default = options.absent_means_default;
    diff.from_delay_unit = delay_unit_of(from, options.delay_unit);
    diff.to_delay_unit = delay_unit_of(to, options.delay_unit);
    std::vector<uint8_t> a, b;
    try {
        a = payload_of(from, options, "the first");
        b = payload_of(to, options, "the second");
    } catch (const std::exception& e) {
        diff.error = e.what();
        return diff;
    }
    if (a.size() != K_BULK_PAYLOAD_BYTES || b.size() != K_BULK_PAYLOAD_BYTES) {
        diff.error = "the packed settings have an unexpected size";
        return diff;
    }
    const int channels = std::clamp(options.output_channels, 0, 8);
    for (const PayloadField& f : payload_fields()) {
        if (f.id.channel >= channels)
            continue;
        if (std::equal(a.begin() + long(f.offset), a.begin() + long(f.offset + f.width), b.begin() + long(f.offset)))
            continue;
        ordered_json to_value = setting_value(to, f.id);
        if (to_value.is_null() && !options.absent_means_default)
            continue;
        SettingChange change;
        change.id = f.id;
        change.label = f.label;
        change.from = setting_value(from, f.id);
        change.from_default = change.from.is_null();
        if (change.from_default)
            change.from = f.fallback;
        change.to_default = to_value.is_null();
        change.to = change.to_default ? f.fallback : std::move(to_value);
        if (diff.groups.empty() || diff.groups.back().channel != f.id.channel)
            diff.groups.push_back(ChannelChanges{f.id.channel, channel_title(f.id.channel), {}});
        diff.groups.back().changes.push_back(std::move(change));
    }
    diff.ok = true;
    return diff;
}

std::vector<std::string> difference_requests(const DocumentDiff& diff, const ordered_json& from, const ordered_json& to)
{
    RequestBuilder builder{from, to, {}, diff.delay_unit, diff.absent_means_default, {}};
    if (!diff.ok)
        return {};
    // Drivers and groups of every channel first; a new driver makes the box
    // group the channel by it, so the group the document asks for follows.
    for (const ChannelChanges& g : diff.groups) {
        if (g.channel < 0)
            continue;
        bool group_sent = false;
        for (const SettingChange& ch : g.changes) {
            if (ch.id.key == "driver") {
                builder.setting(ch);
                const SettingId group{g.channel, -1, "group"};
                builder.out.push_back(channel_key(g.channel, "group=") + builder.value_of(group));
                group_sent = true;
            } else if (ch.id.key == "group" && !group_sent) {
                builder.setting(ch);
            }
        }
    }
    for (const ChannelChanges& g : diff.groups) {
        if (g.channel < 0)
            continue;
        for (const SettingChange& ch : g.changes)
            if (ch.id.key != "driver" && ch.id.key != "group")
                builder.setting(ch);
    }
    for (const ChannelChanges& g : diff.groups)
        if (g.channel < 0)
            for (const SettingChange& ch : g.changes)
                builder.setting(ch);
    return builder.out;
}

ordered_json with_delays_in_unit(const ordered_json& doc, int unit)
{
    const int own = delay_unit_of(doc);
    ordered_json out = doc;
    if (!context_of(out) || unit < 0 || unit > 2)
        return out;
    ordered_json& ctx = out["context"];
    if (own != unit && ctx.contains("channels") && ctx["channels"].is_array())
        for (ordered_json& ch : ctx["channels"]) {
            if (!ch.is_object() || !ch.contains("Delay") || !ch["Delay"].is_number())
                continue;
            const double ms = delay_unit_to_ms(ch["Delay"].get<double>(), own);
            ch["Delay"] = round_decimals(ms_to_delay_unit(ms, unit), 3);
        }
    if (ctx.contains("DelayUnit") || own != unit)
        ctx["DelayUnit"] = unit;
    return out;
}

namespace {

enum class Kind { Plain, Decibel, Hertz, Millisecond, OnOff, Phase, Delay, Crossover, Filter, Slope, Driver, Source };

Kind kind_of(const std::string& key)
{
    static const std::map<std::string, Kind> kinds = {
        {"masterVol", Kind::Decibel},    {"Vol", Kind::Decibel},
        {"inputGain", Kind::Decibel},    {"gain", Kind::Decibel},
        {"th", Kind::Decibel},           {"dBassThLow", Kind::Decibel},
        {"dBassThHi", Kind::Decibel},    {"dBassBoost", Kind::Decibel},
        {"freq", Kind::Hertz},           {"bandlpfFreq", Kind::Hertz},
        {"bandhpfFreq", Kind::Hertz},    {"dBassFreq", Kind::Hertz},
        {"dBassTC", Kind::Millisecond},  {"masterMute", Kind::OnOff},
        {"Mute", Kind::OnOff},           {"dBassEnable", Kind::OnOff},
        {"sBassEnable", Kind::OnOff},    {"limEnable", Kind::OnOff},
        {"bandlpfEnable", Kind::OnOff},  {"bandhpfEnable", Kind::OnOff},
        {"aeqOutEnable", Kind::OnOff},   {"bypassEQ", Kind::OnOff},
        {"enable", Kind::OnOff},         {"Phase", Kind::Phase},
        {"Delay", Kind::Delay},          {"sBassXovFreq", Kind::Crossover},
        {"filter", Kind::Filter},        {"bandlpfRolloff", Kind::Slope},
        {"bandhpfRolloff", Kind::Slope}, {"driver", Kind::Driver},
        {"srcSel", Kind::Source},
    };
    const auto it = kinds.find(key);
    return it == kinds.end() ? Kind::Plain : it->second;
}

// The name at a whole-number value's place in `names`, if it has one.
std::optional<std::string> named(const ordered_json& v, const std::vector<std::string>& names)
{
    if (!v.is_number_integer())
        return std::nullopt;
    const long long i = v.get<long long>();
    if (i < 0 || std::size_t(i) >= names.size())
        return std::nullopt;
    return names[std::size_t(i)];
}

}  // namespace

std::string value_in_words(const SettingId& id, const ordered_json& value, int delay_unit)
{
    static const std::vector<std::string> switches = {"off", "on"};
    static const std::vector<std::string> phases = {"0°", "180°"};
    static const std::vector<std::string> sources = {"Analog", "Optical", "USB", "Bluetooth"};
    static const char* const delay_units[] = {"ms", "cm", "inch"};
    const std::string plain = shown(value);
    if (!value.is_number())
        return plain;
    std::optional<std::string> words;
    switch (kind_of(id.key)) {
    case Kind::Plain:
        break;
    case Kind::Decibel:
        words = plain + " dB";
        break;
    case Kind::Hertz:
        words = plain + " Hz";
        break;
    case Kind::Millisecond:
        words = plain + " ms";
        break;
    case Kind::Delay:
        if (delay_unit >= 0 && delay_unit <= 2)
            words = plain + " " + delay_units[delay_unit];
        break;
    case Kind::OnOff:
        words = named(value, switches);
        break;
    case Kind::Phase:
        words = named(value, phases);
        break;
    case Kind::Source:
        words = named(value, sources);
        break;
    case Kind::Filter:
        words = named(value, WizardTables::eq_types);
        break;
    case Kind::Slope:
        words = named(value, WizardTables::slope_types);
        break;
    case Kind::Driver:
        words = named(value, WizardTables::driver_types);
        break;
    case Kind::Crossover:
        // An index into the crossover table, or (in a file) the frequency itself.
        if (value.get<double>() <= 65535)
            words = std::to_string(superbass_hz(value.get<double>())) + " Hz";
        break;
    }
    return words ? *words : plain;
}

std::string from_in_words(const DocumentDiff& diff, const SettingChange& change)
{
    return value_in_words(change.id, change.from, diff.from_delay_unit) + (change.from_default ? " (default)" : "");
}

std::string to_in_words(const DocumentDiff& diff, const SettingChange& change)
{
    return value_in_words(change.id, change.to, diff.to_delay_unit) + (change.to_default ? " (default)" : "");
}

std::vector<std::string> describe_diff(const DocumentDiff& diff, std::size_t max_lines)
{
    std::vector<std::string> lines;
    if (!diff.ok) {
        lines.push_back("The documents cannot be compared: " + diff.error);
        return lines;
    }
    const std::size_t total = diff.count();
    for (const ChannelChanges& g : diff.groups)
        for (const SettingChange& ch : g.changes) {
            if (max_lines && lines.size() + 1 >= max_lines && total > max_lines) {
                lines.push_back("… and " + std::to_string(total - lines.size()) + " more");
                return lines;
            }
            lines.push_back(g.title + ": " + ch.label + " " + from_in_words(diff, ch) + " → " + to_in_words(diff, ch));
        }
    return lines;
}
