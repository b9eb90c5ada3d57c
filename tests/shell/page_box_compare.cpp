#include "page_box_compare.h"

#include <cmath>
#include <cstdlib>

using nlohmann::ordered_json;

namespace {

class Differences {
public:
    explicit Differences(std::vector<std::string>& out) : out_(out) { }

    // page value (a number) times scale plus offset, rounded, against the box's code
    void code(const std::string& where, const ordered_json& page, int box, double scale = 1, int offset = 0,
              int tolerance = 0)
    {
        if (!page.is_number()) {
            out_.push_back(where + ": page holds " + page.dump() + ", box " + std::to_string(box));
            return;
        }
        const long expected = std::lround(page.get<double>() * scale) + offset;
        if (std::labs(expected - box) > tolerance)
            out_.push_back(where + ": page " + page.dump() + " (code " + std::to_string(expected) + "), box " +
                           std::to_string(box));
    }

    void text(const std::string& where, const ordered_json& page, const std::string& box)
    {
        if (!page.is_string() || page.get<std::string>() != box)
            out_.push_back(where + ": page " + page.dump() + ", box \"" + box + "\"");
    }

private:
    std::vector<std::string>& out_;
};

void compare_channel(Differences& d, const std::string& at, const ordered_json& p, const sim::Channel& c,
                     bool delay_in_ms)
{
    d.text(at + " chname", p["chname"], c.name);
    d.code(at + " driver", p["driver"], c.driver);
    d.code(at + " group", p["group"], c.group);
    d.code(at + " Vol", p["Vol"], c.vol_code, 10, 1000);
    d.code(at + " Mute", p["Mute"], c.mute);
    d.code(at + " Phase", p["Phase"], c.phase);
    if (delay_in_ms)  // one sample at 48 kHz either way
        d.code(at + " Delay", p["Delay"], static_cast<int>(c.delay_us), 1000, 0, 21);
    for (int i = 0; i < sim::K_INPUTS && i < static_cast<int>(p["input"].size()); ++i)
        d.code(at + " input " + std::to_string(i), p["input"][i]["inputGain"], c.input_level[i], 10);
    for (int b = 0; b < sim::K_BANDS && b < static_cast<int>(p["band"].size()); ++b) {
        const std::string bt = at + " band " + std::to_string(b);
        const ordered_json& pb = p["band"][b];
        d.code(bt + " gain", pb["gain"], c.bands[b].gain_code, 10, 120);
        d.code(bt + " freq", pb["freq"], c.bands[b].freq);
        d.code(bt + " q", pb["q"], c.bands[b].q_code, 10);
        d.code(bt + " filter", pb["filter"], c.bands[b].filter);
        d.code(bt + " enable", pb["enable"], c.bands[b].enable);
    }
    d.code(at + " bandlpfEnable", p["bandlpfEnable"], c.lpf_enable);
    d.code(at + " bandlpfFreq", p["bandlpfFreq"], c.lpf_freq);
    d.code(at + " bandhpfEnable", p["bandhpfEnable"], c.hpf_enable);
    d.code(at + " bandhpfFreq", p["bandhpfFreq"], c.hpf_freq);
    d.code(at + " limEnable", p["limEnable"], c.lim_enable);
    d.code(at + " th", p["th"], c.lim_th_code, 10, 1000);
    d.code(at + " bypassEQ", p["bypassEQ"], c.bypass_eq);
}

}  // namespace

std::vector<std::string> compare_page_with_box(const ordered_json& page, const sim::BoxState& box)
{
    std::vector<std::string> out;
    Differences d(out);
    if (!page.contains("context") || !page["context"].is_object()) {
        out.push_back("page document has no context");
        return out;
    }
    const ordered_json& ctx = page["context"];
    const sim::Settings& s = box.live;
    d.code("srcSel", ctx["srcSel"], s.source);
    d.code("masterVol", ctx["masterVol"], s.master_vol_code, 10, 1000);
    d.code("masterMute", ctx["masterMute"], s.master_mute);
    d.code("dBassEnable", ctx["dBassEnable"], s.bass.dyn_enable);
    d.code("sBassEnable", ctx["sBassEnable"], s.bass.sb_enable);
    const bool delay_in_ms = ctx.value("DelayUnit", 0) == 0;
    const ordered_json& channels = ctx["channels"];
    if (!channels.is_array() || channels.size() != sim::K_CHANNELS) {
        out.push_back("page document does not hold 8 channels");
        return out;
    }
    for (int c = 0; c < sim::K_CHANNELS; ++c)
        compare_channel(d, "channel " + std::to_string(c), channels[c], s.channels[c], delay_in_ms);
    return out;
}

ordered_json random_configuration(QRandomGenerator& rng)
{
    auto r = [&rng](int lo, int hi) { return static_cast<int>(rng.bounded(lo, hi + 1)); };
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < 8; ++c) {
        ordered_json ch;
        ch["id"] = c;
        std::string name = "Out ";
        for (int i = r(1, 8); i > 0; --i)
            name += static_cast<char>('A' + r(0, 25));
        ch["chname"] = name;
        ch["driver"] = r(0, 4);
        ch["group"] = r(0, 3) == 0 ? r(1, 2) : 0;
        ch["Vol"] = -r(0, 600) / 10.0;
        ch["Mute"] = r(0, 4) == 0 ? 1 : 0;
        ch["Phase"] = r(0, 1);
        ch["Delay"] = 0.25 * r(0, 20);
        ch["input"] = ordered_json::array();
        for (int i = 0; i < 4; ++i)
            ch["input"].push_back({{"inputGain", r(0, 2) == 0 ? r(0, 100) * 1.0 : 0.0}});
        ch["band"] = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back({{"gain", r(-120, 120) / 10.0},
                                  {"freq", r(20, 20000)},
                                  {"q", r(5, 80) / 10.0},
                                  {"filter", r(0, 2)},
                                  {"enable", r(0, 1)}});
        ch["bandlpfEnable"] = r(0, 1);
        ch["bandlpfFreq"] = r(1000, 20000);
        ch["bandlpfRolloff"] = 12;
        ch["bandhpfEnable"] = r(0, 1);
        ch["bandhpfFreq"] = r(20, 500);
        ch["bandhpfRolloff"] = 3;
        ch["limEnable"] = r(0, 1);
        ch["th"] = -r(0, 300) / 10.0;
        ch["att"] = r(0, 5);
        ch["rel"] = r(0, 5);
        ch["aeqOutEnable"] = r(0, 1);
        ch["bypassEQ"] = r(0, 5) == 0 ? 1 : 0;
        channels.push_back(ch);
    }
    ordered_json doc;
    doc["context"] = {{"version", "0.01"},   {"srcSel", r(0, 2)},    {"masterVol", -r(0, 300) / 10.0},
                      {"masterMute", 0},     {"channels", channels}, {"dBassEnable", r(0, 1)},
                      {"dBassThLow", -50.0}, {"dBassThHi", -10.0},   {"dBassBoost", 6.0},
                      {"dBassFreq", 60},     {"dBassTC", 2.5},       {"sBassEnable", r(0, 1)},
                      {"sBassXovFreq", 6},   {"sBassGain", 1.5},     {"sBassEffect", 2.0}};
    return doc;
}
