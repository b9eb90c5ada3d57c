#include "frame_effect.h"

#include <cmath>
#include <functional>

#include "decoder_internal.h"
#include "mirror.h"
#include "parser.h"
#include "utf8_text.h"
#include "wire_values.h"

namespace {

constexpr int K_CHANNELS = 8;
constexpr int K_BANDS = 8;
constexpr int K_INPUTS = 4;
// The box keeps delays in microseconds, up to 10 ms.
constexpr double K_MAX_DELAY_US = 10000;

class EffectBuilder {
public:
    explicit EffectBuilder(FrameEffect& effect) : effect_(effect) { }

    ordered_json& context()
    {
        if (effect_.settings.is_null())
            effect_.settings = ordered_json{{"context", ordered_json::object()}};
        return effect_.settings["context"];
    }

    ordered_json& channel(int n)
    {
        ordered_json& ctx = context();
        if (!ctx.contains("channels"))
            ctx["channels"] = ordered_json::array();
        ordered_json& list = ctx["channels"];
        while (int(list.size()) <= n)
            list.push_back(ordered_json::object());
        return list[std::size_t(n)];
    }

    // The target channel and every channel of the mask.
    void for_group(int ch, unsigned mask, const std::function<void(ordered_json&)>& set)
    {
        for (int c = 0; c < K_CHANNELS; ++c)
            if (c == ch || ((mask >> c) & 1U))
                set(channel(c));
    }

private:
    FrameEffect& effect_;
};

void set_band(ordered_json& ch, int b, const ordered_json& band)
{
    if (!ch.contains("band"))
        ch["band"] = ordered_json::array();
    ordered_json& list = ch["band"];
    while (int(list.size()) <= b)
        list.push_back(nullptr);
    list[std::size_t(b)] = band;
}

void set_input_gain(ordered_json& ch, int i, double gain)
{
    if (!ch.contains("input"))
        ch["input"] = ordered_json::array();
    ordered_json& list = ch["input"];
    while (int(list.size()) <= i)
        list.push_back(nullptr);
    list[std::size_t(i)] = ordered_json{{"inputGain", gain}};
}

double delay_in_unit(const Frame& f, int delay_unit)
{
    const double value = get_u32_be(f, 4) / 1000.0;
    const double ms = delay_unit_to_ms(value, f[3]);
    const double us = std::min(std::nearbyint(ms * 1000.0), K_MAX_DELAY_US);
    return round_decimals(ms_to_delay_unit(us * 0.001, delay_unit), 3);
}

void pass_filter(EffectBuilder& b, const Frame& f, const char* prefix)
{
    const std::string p = prefix;
    const int enable = f[3];
    const int slope = f[5];
    const int freq = calculate_peq_freq(f, 8);
    b.for_group(f[2], f[10], [&](ordered_json& ch) {
        ch[p + "Enable"] = enable;
        ch[p + "Freq"] = freq;
        ch[p + "Rolloff"] = slope;
    });
}

void limiter(EffectBuilder& b, const Frame& f)
{
    ordered_json& ch = b.channel(f[2]);
    switch (f[3]) {
    case 0:
        ch["limEnable"] = int(f[4]);
        break;
    case 1:
        ch["th"] = calculate_vol_dB(f, 4);
        break;
    case 2:
        ch["att"] = int(f[4]);
        break;
    case 3:
        ch["rel"] = int(f[4]);
        break;
    default:
        break;
    }
}

void dynamic_bass(EffectBuilder& b, const Frame& f)
{
    const unsigned code = get_u16_be(f, 3);
    switch (f[2]) {
    case 0:
        b.context()["dBassEnable"] = int(f[4]);
        break;
    case 1:
        b.context()["dBassBoost"] = code * 0.1;
        break;
    case 2:
        b.context()["dBassFreq"] = static_cast<double>(code);
        break;
    case 3:
        b.context()["dBassThHi"] = (static_cast<long>(code) - 1000) * 0.1;
        break;
    case 4:
        b.context()["dBassThLow"] = (static_cast<long>(code) - 1000) * 0.1;
        break;
    case 5:
        b.context()["dBassTC"] = code * 0.1;
        break;
    default:
        break;
    }
}

void super_bass(EffectBuilder& b, const Frame& f)
{
    const unsigned code = get_u16_be(f, 3);
    switch (f[2]) {
    case 0:
        b.context()["sBassEnable"] = int(f[4]);
        break;
    case 1:
        b.context()["sBassXovFreq"] = nearest_superbass_index(code);
        break;
    case 2:
        b.context()["sBassGain"] = code * 0.1;
        break;
    case 3:
        b.context()["sBassEffect"] = code * 0.1;
        break;
    default:
        break;
    }
}

std::string text_after_length(const Frame& f, std::size_t length_pos)
{
    return text_bytes(f, length_pos + 1, f[length_pos]);
}

// Commands that name a channel in byte 2.
bool names_channel(uint8_t cmd)
{
    switch (cmd) {
    case K_CMD_BYPASS_EQ:
    case K_CMD_SET_CHNAME:
    case K_CMD_LIMITER:
    case K_CMD_AEQ_OUT:
    case K_CMD_VOL_MUTE:
    case K_CMD_PHASE:
    case K_CMD_INPUT_GAIN:
    case K_CMD_INPUT_SRC:
    case K_CMD_DELAY:
    case K_CMD_PEQ_BAND:
    case K_CMD_GROUP:
    case K_CMD_LPF:
    case K_CMD_HPF:
        return true;
    default:
        return false;
    }
}

}  // namespace

const std::vector<std::string>& group_shared_keys()
{
    static const std::vector<std::string> keys = {
        "Vol",         "Mute",          "band",           "bandlpfEnable", "bandlpfFreq",
        "bandlpfRolloff", "bandhpfEnable", "bandhpfFreq", "bandhpfRolloff", "bypassEQ"};
    return keys;
}

FrameEffect frame_effect(const Frame& f, int delay_unit)
{
    FrameEffect effect;
    if (f.size() < K_OUT_FRAME_SIZE || f[0] != f[1])
        return effect;
    const uint8_t cmd = f[0];
    if (names_channel(cmd) && f[2] >= K_CHANNELS)
        return effect;
    EffectBuilder b(effect);
    switch (cmd) {
    case K_CMD_VOL_MUTE:
        if (f[7] == 203) {
            const double vol = calculate_vol_dB(f, 4);
            b.for_group(f[2], f[6], [&](ordered_json& ch) { ch["Vol"] = vol; });
        } else if (f[7] == 202) {
            const int mute = f[3];
            b.for_group(f[2], f[6], [&](ordered_json& ch) { ch["Mute"] = mute; });
        }
        break;
    case K_CMD_PHASE:
        b.channel(f[2])["Phase"] = int(f[5]);
        break;
    case K_CMD_SRC_SEL:
        b.context()["srcSel"] = int(f[3]);
        break;
    case K_CMD_MASTER:
        b.context()["masterVol"] = calculate_vol_dB(f, 4);
        b.context()["masterMute"] = int(f[3]);
        break;
    case K_CMD_INPUT_GAIN:
        if (f[3] < K_INPUTS)
            set_input_gain(b.channel(f[2]), f[3], calculate_in_gain_percent(f, 4));
        break;
    case K_CMD_DELAY:
        if (f[3] <= 2)
            b.channel(f[2])["Delay"] = delay_in_unit(f, delay_unit);
        break;
    case K_CMD_PEQ_BAND:
        if (f[4] < K_BANDS) {
            const ordered_json band{{"gain", calculate_peq_gain_dB(f, 6)},
                                    {"freq", calculate_peq_freq(f, 8)},
                                    {"q", f[5] / 10.0},
                                    {"filter", int(f[10])},
                                    {"enable", int(f[3])}};
            b.for_group(f[2], f[11], [&](ordered_json& ch) { set_band(ch, f[4], band); });
        }
        break;
    case K_CMD_GROUP:
        if (f[3] <= 1) {
            ordered_json& ch = b.channel(f[2]);
            if (f[3] == 1)
                ch["driver"] = int(f[4]);
            ch["group"] = int(f[4]);
            effect.joined_group = std::make_pair(int(f[2]), int(f[4]));
        }
        break;
    case K_CMD_LPF:
        pass_filter(b, f, "bandlpf");
        break;
    case K_CMD_HPF:
        pass_filter(b, f, "bandhpf");
        break;
    case K_CMD_BYPASS_EQ: {
        const int bypass = f[3];
        b.for_group(f[2], f[4], [&](ordered_json& ch) { ch["bypassEQ"] = bypass; });
        break;
    }
    case K_CMD_SET_CHNAME:
        b.channel(f[2])["chname"] = utf8_or_latin1(strip_trailing_nuls(text_after_length(f, 3)));
        break;
    case K_CMD_LIMITER:
        limiter(b, f);
        break;
    case K_CMD_AEQ_OUT:
        b.channel(f[2])["aeqOutEnable"] = int(f[3]);
        break;
    case K_CMD_DYNAMIC_BASS:
        dynamic_bass(b, f);
        break;
    case K_CMD_SUPER_BASS:
        super_bass(b, f);
        break;
    case K_CMD_PRESET_RENAME:
        if (f[2] >= 1 && f[2] <= 6)
            effect.preset_name = std::make_pair(int(f[2]), preset_name_text(f[2], text_after_length(f, 3)));
        break;
    case K_CMD_PRESET_LOAD:
    case K_CMD_FACTORY_RESET:
    case K_CMD_BULK_LOAD:
        effect.unknown_after = true;
        break;
    default:
        break;
    }
    return effect;
}
