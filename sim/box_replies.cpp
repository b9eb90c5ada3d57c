#include "box_replies.h"

#include <algorithm>

namespace sim {

namespace {

// Length byte at p, then as many name bytes as fit in the frame.
void put_text(InFrame& r, int p, const std::string& text)
{
    const size_t n = std::min<size_t>(text.size(), K_IN_FRAME - p - 1);
    r[p] = uint8_t(n);
    std::copy_n(text.begin(), n, r.begin() + p + 1);
}

void global_reply(const BoxState& s, InFrame& r)
{
    r[1] = uint8_t(s.model_id);
    r[3] = s.live.source;
    put16(r.data(), 4, s.live.master_vol_code);
    r[44] = s.delay_unit;
    r[45] = s.live.master_mute;
}

void channel_reply(const Channel& c, InFrame& r)
{
    r[2] = c.mute;
    r[3] = c.phase;
    put16(r.data(), 4, c.vol_code);
    for (int i = 0; i < K_INPUTS; ++i)
        put16(r.data(), 6 + 2 * i, c.input_on[i] ? c.input_level[i] : 0);
    put16(r.data(), 17, std::min<uint32_t>(c.delay_us, 0xFFFF));
    r[19] = c.group;
    put16(r.data(), 20, c.lim_th_code);
    r[22] = c.lim_att;
    r[23] = c.lim_rel;
    r[25] = c.lpf_enable;
    put16(r.data(), 26, c.lpf_freq);
    r[28] = c.lpf_slope;
    r[31] = c.hpf_enable;
    put16(r.data(), 32, c.hpf_freq);
    r[34] = c.hpf_slope;
    r[36] = c.driver;
    r[37] = c.aeq_out;
    r[38] = c.lim_enable;
    r[39] = c.bypass_eq;
    put32(r.data(), 40, c.delay_us);
}

void bands_reply(const Channel& c, int first, int count, InFrame& r)
{
    for (int i = 0; i < count; ++i) {
        const Band& b = c.bands[first + i];
        const int p = 2 + 8 * i;
        r[p] = uint8_t(first + i);
        r[p + 1] = b.enable;
        r[p + 2] = b.q_code;
        put16(r.data(), p + 3, b.gain_code);
        put16(r.data(), p + 5, b.freq);
        r[p + 7] = b.filter;
    }
}

void meter_reply(const BoxState& s, InFrame& r)
{
    for (int i = 0; i < K_INPUTS; ++i)
        put16(r.data(), 1 + 2 * i, s.meters.input[i]);
    for (int c = 0; c < K_CHANNELS; ++c)
        put16(r.data(), 9 + 2 * c, s.meters.output[c]);
    put16(r.data(), 25, s.live.master_vol_code);
    r[30] = s.autoeq.progress;
    r[31] = s.autoeq.state;
    r[32] = s.autoeq.pos;
    r[33] = s.autoeq.total;
    r[35] = s.status.sw_state;
    r[36] = s.status.sw_mode;
    r[37] = s.status.ble_lock;
    r[38] = s.status.power_mode;
}

void autoeq_reply(const AutoEq& a, InFrame& r)
{
    for (int i = 0; i < K_AUTOEQ_BANDS; ++i) {
        const int p = 1 + 5 * i;
        r[p] = a.bands[i].q_code;
        put16(r.data(), p + 1, a.bands[i].gain_code);
        put16(r.data(), p + 3, a.bands[i].freq);
    }
}

// Segment s carries bins 62 s onwards; the last segment only 8 of them.
void spectrum_reply(const AutoEq& a, uint8_t segment, InFrame& r)
{
    r[1] = segment;
    const int first = segment * 62;
    for (int i = 0; i < 62 && first + i < K_SPECTRUM_BINS; ++i)
        r[2 + i] = a.spectrum[first + i];
}

void bass_reply(const Bass& b, InFrame& r)
{
    r[1] = b.dyn_enable;
    put16(r.data(), 2, b.dyn_th_low_code);
    put16(r.data(), 4, b.dyn_th_hi_code);
    put16(r.data(), 6, b.dyn_boost_tenths);
    put16(r.data(), 8, b.dyn_freq);
    put16(r.data(), 10, b.dyn_tc_tenths);
    r[14] = b.sb_enable;
    put16(r.data(), 15, b.sb_xover_hz);
    put16(r.data(), 17, b.sb_gain_tenths);
    put16(r.data(), 19, b.sb_effect_tenths);
}

}  // namespace

InFrame build_reply(const BoxState& s, uint8_t cmd, uint8_t arg)
{
    InFrame r{};
    r[0] = cmd;
    const bool channel_ok = arg < K_CHANNELS;
    const bool preset_ok = arg >= 1 && arg <= K_PRESETS;
    switch (cmd) {
    case 170:
        global_reply(s, r);
        break;
    case 171:
        r[1] = arg;
        if (channel_ok)
            channel_reply(s.live.channels[arg], r);
        break;
    case 172:
    case 173:
        r[1] = arg;
        if (channel_ok)
            bands_reply(s.live.channels[arg], cmd == 172 ? 0 : 6, cmd == 172 ? 6 : 2, r);
        break;
    case 174:
        meter_reply(s, r);
        break;
    case 175:
        autoeq_reply(s.autoeq, r);
        break;
    case 176:
        spectrum_reply(s.autoeq, arg, r);
        break;
    case 177:
        r[1] = arg;
        if (preset_ok)
            put_text(r, 2, s.presets[arg - 1].name);
        break;
    case 178:
        bass_reply(s.live.bass, r);
        break;
    case 179:
        r[1] = arg;
        if (channel_ok)
            put_text(r, 2, s.live.channels[arg].name);
        break;
    case 180:
        put_text(r, 1, s.version);
        break;
    default:
        break;
    }
    return r;
}

}  // namespace sim
