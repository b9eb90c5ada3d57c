#include "box_document.h"

#include <algorithm>
#include <string>

namespace {

// Keys whose values the page's save writes as decimal numbers.
bool decimal_key(const std::string& k)
{
    static const char* const keys[] = {"Vol",       "masterVol", "Delay",      "gain",       "q",
                                       "th",        "inputGain", "dBassThLow", "dBassThHi",  "dBassBoost",
                                       "dBassFreq", "dBassTC",   "sBassGain",  "sBassEffect"};
    for (const char* d : keys)
        if (k == d)
            return true;
    return false;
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

const ordered_json* entry(const ordered_json& ctx, const char* list, std::size_t i)
{
    const auto it = ctx.find(list);
    if (it == ctx.end() || !it->is_array() || i >= it->size() || !(*it)[i].is_object())
        return nullptr;
    return &(*it)[i];
}

// Copies `key` from `from` when it holds a number (or, for chname, text).
void take(ordered_json& to, const ordered_json* from, const std::string& key)
{
    if (!from)
        return;
    const auto it = from->find(key);
    if (it == from->end())
        return;
    if (it->is_number()) {
        to[key] = decimal_key(key) && it->is_number_integer() ? ordered_json(it->get<double>()) : *it;
    } else if (key == "chname" && it->is_string()) {
        to[key] = *it;
    }
}

ordered_json channel_document(std::size_t c, const ordered_json* ch, const ordered_json* bands_ch)
{
    ordered_json out = ordered_json::object();
    out["id"] = static_cast<int>(c);
    for (const char* k : {"chname", "driver", "group"})
        take(out, ch, k);
    if (ch && ch->contains("input") && (*ch)["input"].is_array()) {
        ordered_json inputs = ordered_json::array();
        for (const ordered_json& in : (*ch)["input"]) {
            ordered_json one = ordered_json::object();
            take(one, in.is_object() ? &in : nullptr, "inputGain");
            inputs.push_back(std::move(one));
        }
        out["input"] = std::move(inputs);
    }
    for (const char* k : {"Vol", "Mute", "Phase", "Delay"})
        take(out, ch, k);
    if (bands_ch && bands_ch->contains("band") && (*bands_ch)["band"].is_array()) {
        ordered_json bands = ordered_json::array();
        for (const ordered_json& b : (*bands_ch)["band"]) {
            ordered_json one = ordered_json::object();
            for (const char* k : {"gain", "freq", "q", "filter", "enable"})
                take(one, b.is_object() ? &b : nullptr, k);
            bands.push_back(std::move(one));
        }
        out["band"] = std::move(bands);
    }
    for (const char* k : {"bandlpfEnable", "bandlpfFreq", "bandlpfRolloff", "bandhpfEnable", "bandhpfFreq",
                          "bandhpfRolloff", "limEnable", "th", "att", "rel", "bypassEQ", "aeqOutEnable"})
        take(out, ch, k);
    return out;
}

}  // namespace

ordered_json box_document(const ordered_json& global, const ordered_json& channels, const ordered_json& bands,
                          const ordered_json& bass)
{
    const ordered_json& g = context_of(global);
    const ordered_json& chs = context_of(channels);
    const ordered_json& bds = context_of(bands);
    const ordered_json& bs = context_of(bass);
    ordered_json ctx = ordered_json::object();
    ctx["version"] = "0.01";
    for (const char* k : {"srcSel", "masterVol", "masterMute", "DelayUnit"})
        take(ctx, &g, k);
    std::size_t count = 0;
    for (const ordered_json* doc : {&chs, &bds}) {
        const auto it = doc->find("channels");
        if (it != doc->end() && it->is_array())
            count = std::max(count, it->size());
    }
    ordered_json list = ordered_json::array();
    for (std::size_t c = 0; c < std::min<std::size_t>(count, 8); ++c)
        list.push_back(channel_document(c, entry(chs, "channels", c), entry(bds, "channels", c)));
    ctx["channels"] = std::move(list);
    for (const char* k : {"dBassEnable", "dBassBoost", "dBassFreq", "dBassThHi", "dBassThLow", "dBassTC", "sBassEnable",
                          "sBassXovFreq", "sBassGain", "sBassEffect"})
        take(ctx, &bs, k);
    return ordered_json{{"context", std::move(ctx)}};
}
