#include "box_params.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace sim {

namespace {

constexpr double K_CM_PER_MS = 34.3;
constexpr double K_INCH_PER_MS = K_CM_PER_MS / 2.54;
constexpr uint32_t K_MAX_DELAY_US = 10000;
constexpr int K_MAX_TEXT = 60;  // bytes 4 to 63

bool bad(const std::string& what)
{
    sim_log("ignored frame: " + what);
    return false;
}

bool channel_ok(int ch)
{
    return ch < K_CHANNELS;
}

// The target channel and every channel in the group mask.
bool for_group(BoxState& s, int ch, uint8_t mask, const std::function<void(Channel&)>& change)
{
    if (!channel_ok(ch))
        return bad("channel " + std::to_string(ch));
    for (int c = 0; c < K_CHANNELS; ++c)
        if (c == ch || (mask >> c & 1))
            change(s.live.channels[c]);
    return true;
}

bool for_channel(BoxState& s, int ch, const std::function<void(Channel&)>& change)
{
    return for_group(s, ch, 0, change);
}

std::string text_at(const OutFrame& f, int length_pos)
{
    const int n = std::min<int>(f[length_pos], K_MAX_TEXT);
    return std::string(f.begin() + length_pos + 1, f.begin() + length_pos + 1 + n);
}

bool vol_mute(BoxState& s, const OutFrame& f)
{
    const uint8_t mute = f[3];
    const unsigned vol = get16(f.data(), 4);
    switch (f[7]) {
    case 203:
        return for_group(s, f[2], f[6], [&](Channel& c) { c.vol_code = uint16_t(vol); });
    case 202:
        return for_group(s, f[2], f[6], [&](Channel& c) { c.mute = mute; });
    default:
        return bad("volume/mute sub-command " + std::to_string(f[7]));
    }
}

bool limiter(BoxState& s, const OutFrame& f)
{
    const uint8_t attr = f[3];
    if (attr > 3)
        return bad("limiter attribute " + std::to_string(attr));
    return for_channel(s, f[2], [&](Channel& c) {
        switch (attr) {
        case 0:
            c.lim_enable = f[4];
            break;
        case 1:
            c.lim_th_code = uint16_t(get16(f.data(), 4));
            break;
        case 2:
            c.lim_att = f[4];
            break;
        default:
            c.lim_rel = f[4];
            break;
        }
    });
}

bool input(BoxState& s, const OutFrame& f, bool level)
{
    const int in = f[3];
    if (in >= K_INPUTS)
        return bad("input " + std::to_string(in));
    return for_channel(s, f[2], [&](Channel& c) {
        if (level)
            c.input_level[in] = uint16_t(get16(f.data(), 4));
        else
            c.input_on[in] = f[4];
    });
}

bool delay(BoxState& s, const OutFrame& f)
{
    const uint8_t unit = f[3];
    if (unit > 2)
        return bad("delay unit " + std::to_string(unit));
    const uint32_t us = delay_code_to_us(unit, get32(f.data(), 4));
    if (!for_channel(s, f[2], [&](Channel& c) { c.delay_us = us; }))
        return false;
    s.delay_unit = unit;  // the box shows delays in the unit they were last set in
    return true;
}

bool peq_band(BoxState& s, const OutFrame& f)
{
    const int b = f[4];
    if (b >= K_BANDS)
        return bad("band " + std::to_string(b));
    Band band;
    band.enable = f[3];
    band.q_code = f[5];
    band.gain_code = uint16_t(get16(f.data(), 6));
    band.freq = uint16_t(get16(f.data(), 8));
    band.filter = f[10];
    return for_group(s, f[2], f[11], [&](Channel& c) { c.bands[b] = band; });
}

bool pass_filter(BoxState& s, const OutFrame& f, bool low)
{
    const uint8_t enable = f[3];
    const uint8_t slope = f[5];
    const uint16_t freq = uint16_t(get16(f.data(), 8));
    return for_group(s, f[2], f[10], [&](Channel& c) {
        (low ? c.lpf_enable : c.hpf_enable) = enable;
        (low ? c.lpf_slope : c.hpf_slope) = slope;
        (low ? c.lpf_freq : c.hpf_freq) = freq;
    });
}

// A channel that joins a group takes over the group's shared settings (volume,
// mute, EQ bands, crossover filters, EQ bypass) from a channel already in it.
void join_group(BoxState& s, int ch, uint8_t group)
{
    if (group == 0)
        return;
    for (int c = 0; c < K_CHANNELS; ++c) {
        const Channel& member = s.live.channels[c];
        if (c == ch || member.group != group)
            continue;
        Channel& joining = s.live.channels[ch];
        joining.vol_code = member.vol_code;
        joining.mute = member.mute;
        joining.bands = member.bands;
        joining.lpf_enable = member.lpf_enable;
        joining.lpf_freq = member.lpf_freq;
        joining.lpf_slope = member.lpf_slope;
        joining.hpf_enable = member.hpf_enable;
        joining.hpf_freq = member.hpf_freq;
        joining.hpf_slope = member.hpf_slope;
        joining.bypass_eq = member.bypass_eq;
        sim_log("channel " + std::to_string(ch) + " joined group " + std::to_string(group) +
                " and took the settings of channel " + std::to_string(c));
        return;
    }
}

bool group_driver(BoxState& s, const OutFrame& f)
{
    if (f[3] > 1)
        return bad("group/driver selector " + std::to_string(f[3]));
    // The box groups channels by driver type: a driver change also moves the
    // channel into the group of that number.
    const bool driver = f[3] == 1;
    if (channel_ok(f[2]) && s.live.channels[f[2]].group != f[4])
        join_group(s, f[2], f[4]);
    return for_channel(s, f[2], [&](Channel& c) {
        c.group = f[4];
        if (driver)
            c.driver = f[4];
    });
}

bool dynamic_bass(Bass& b, const OutFrame& f)
{
    const uint16_t v = uint16_t(get16(f.data(), 3));
    switch (f[2]) {
    case 0:
        b.dyn_enable = f[4];
        return true;
    case 1:
        b.dyn_boost_tenths = v;
        return true;
    case 2:
        b.dyn_freq = v;
        return true;
    case 3:
        b.dyn_th_hi_code = v;
        return true;
    case 4:
        b.dyn_th_low_code = v;
        return true;
    case 5:
        b.dyn_tc_tenths = v;
        return true;
    default:
        return bad("dynamic bass attribute " + std::to_string(f[2]));
    }
}

bool super_bass(Bass& b, const OutFrame& f)
{
    const uint16_t v = uint16_t(get16(f.data(), 3));
    switch (f[2]) {
    case 0:
        b.sb_enable = f[4];
        return true;
    case 1:
        b.sb_xover_hz = v;
        return true;
    case 2:
        b.sb_gain_tenths = v;
        return true;
    case 3:
        b.sb_effect_tenths = v;
        return true;
    default:
        return bad("super bass attribute " + std::to_string(f[2]));
    }
}

bool preset_slot(int p)
{
    return p >= 1 && p <= K_PRESETS;
}

bool preset(BoxState& s, const OutFrame& f)
{
    const uint8_t cmd = f[0];
    const int p = cmd == 233 ? f[2] : f[3];
    if (!preset_slot(p))
        return bad("preset " + std::to_string(p));
    Preset& slot = s.presets[p - 1];
    if (cmd == 235)
        slot.settings = s.live;
    else if (cmd == 236)
        s.live = slot.settings;
    else
        slot.name = text_at(f, 3);
    return true;
}

bool factory_reset(BoxState& s, const OutFrame& f, int reset_code)
{
    if (f[2] != reset_code)
        return bad("factory reset without the confirmation code (got " + std::to_string(f[2]) + ")");
    s = factory_state(s.model_id, s.version);
    sim_log("factory reset");
    return true;
}

bool system_command(BoxState& s, const OutFrame& f)
{
    switch (f[0]) {
    case 211:
        s.status.ble_lock = f[2];
        break;
    case 212:
        s.status.test_signal = f[2];
        break;
    default:
        ++s.status.dsp_reloads;
        break;
    }
    return true;
}

}  // namespace

uint32_t delay_code_to_us(uint8_t unit, uint32_t code)
{
    double ms = code / 1000.0;
    if (unit == 1)
        ms /= K_CM_PER_MS;
    else if (unit == 2)
        ms /= K_INCH_PER_MS;
    const double us = std::nearbyint(ms * 1000);
    return us >= K_MAX_DELAY_US ? K_MAX_DELAY_US : uint32_t(us);
}

void set_autoeq_run(AutoEq& a, uint8_t value)
{
    if (value == 1) {
        a.state = 1;
        a.progress = 0;
        a.total = 5;
        a.pos = 1;
    } else if (value == 2) {
        a = AutoEq{};
    } else {
        a.state = 0;
    }
}

bool apply_parameter(BoxState& s, const OutFrame& f, int reset_code)
{
    switch (f[0]) {
    case 208:
        return factory_reset(s, f, reset_code);
    case 210:
        return for_group(s, f[2], f[4], [&](Channel& c) { c.bypass_eq = f[3]; });
    case 211:
    case 212:
    case 213:
        return system_command(s, f);
    case 229:
        return for_channel(s, f[2], [&](Channel& c) { c.name = text_at(f, 3); });
    case 230:
        return limiter(s, f);
    case 231:
        return super_bass(s.live.bass, f);
    case 232:
        return dynamic_bass(s.live.bass, f);
    case 233:
    case 235:
    case 236:
        return preset(s, f);
    case 237:
        return for_channel(s, f[2], [&](Channel& c) { c.aeq_out = f[3]; });
    case 238:
        set_autoeq_run(s.autoeq, f[3]);
        return true;
    case 240:
        return vol_mute(s, f);
    case 241:
        return for_channel(s, f[2], [&](Channel& c) { c.phase = f[5]; });
    case 242:
        s.live.source = f[3];
        return true;
    case 243:
        s.live.master_mute = f[3];
        s.live.master_vol_code = uint16_t(get16(f.data(), 4));
        return true;
    case 244:
        return input(s, f, true);
    case 245:
        return input(s, f, false);
    case 250:
        return delay(s, f);
    case 251:
        return peq_band(s, f);
    case 252:
        return group_driver(s, f);
    case 253:
        return pass_filter(s, f, true);
    case 254:
        return pass_filter(s, f, false);
    default:
        return bad("unknown command " + std::to_string(f[0]));
    }
}

}  // namespace sim
