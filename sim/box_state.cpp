#include "box_state.h"

#include <cmath>
#include <tuple>

namespace sim {

namespace {

auto fields(const Band& b)
{
    return std::tie(b.enable, b.q_code, b.gain_code, b.freq, b.filter);
}

auto fields(const Channel& c)
{
    return std::tie(c.mute, c.phase, c.vol_code, c.input_level, c.input_on, c.delay_us, c.group, c.driver,
                    c.lim_th_code, c.lim_att, c.lim_rel, c.lim_enable, c.lpf_enable, c.lpf_freq, c.lpf_slope,
                    c.hpf_enable, c.hpf_freq, c.hpf_slope, c.aeq_out, c.bypass_eq, c.bands, c.name);
}

auto fields(const Bass& b)
{
    return std::tie(b.dyn_enable, b.dyn_th_low_code, b.dyn_th_hi_code, b.dyn_boost_tenths, b.dyn_freq, b.dyn_tc_tenths,
                    b.sb_enable, b.sb_xover_hz, b.sb_gain_tenths, b.sb_effect_tenths);
}

auto fields(const Settings& s)
{
    return std::tie(s.source, s.master_vol_code, s.master_mute, s.channels, s.bass);
}

auto fields(const AutoEqBand& b)
{
    return std::tie(b.q_code, b.gain_code, b.freq);
}

uint16_t vol(double db)
{
    return uint16_t(std::lround(db * 10 + 1000));
}
uint16_t gain(double db)
{
    return uint16_t(std::lround(db * 10 + 120));
}

Band band(double freq, double gain_db, double q)
{
    Band b;
    b.enable = 1;
    b.freq = uint16_t(freq);
    b.gain_code = gain(gain_db);
    b.q_code = uint8_t(std::lround(q * 10));
    return b;
}

// Every output plays input 1 (even channels) or input 2 (odd channels).
Settings factory_settings()
{
    Settings s;
    for (int c = 0; c < K_CHANNELS; ++c) {
        Channel& ch = s.channels[c];
        ch.name = "CH" + std::to_string(c + 1);
        ch.input_level[c % 2] = 1000;
        ch.input_on[c % 2] = 1;
    }
    return s;
}

void route(Channel& ch, int input, uint16_t level)
{
    ch.input_level[input] = level;
    ch.input_on[input] = level > 0;
}

// A small car-audio style set-up: two front pairs, rear pair, centre, sub.
Settings demo_settings()
{
    Settings s = factory_settings();
    s.master_vol_code = vol(-20.0);
    const char* names[K_CHANNELS] = {"Front L", "Front R", "Tweeter L", "Tweeter R",
                                     "Rear L",  "Rear R",  "Center",    "Subwoofer"};
    for (int c = 0; c < K_CHANNELS; ++c)
        s.channels[c].name = names[c];
    for (int c : {0, 1}) {
        s.channels[c].group = 1;
        s.channels[c].driver = 2;
        s.channels[c].hpf_enable = 1;
        s.channels[c].hpf_freq = 80;
        s.channels[c].hpf_slope = 3;
        s.channels[c].bands[0] = band(125, -2.5, 1.4);
        s.channels[c].bands[3] = band(2500, 1.5, 2.0);
    }
    for (int c : {2, 3}) {
        s.channels[c].group = 2;
        s.channels[c].driver = 4;
        s.channels[c].vol_code = vol(-6.0);
        s.channels[c].hpf_enable = 1;
        s.channels[c].hpf_freq = 3500;
        s.channels[c].hpf_slope = 5;
        s.channels[c].bands[6] = band(10000, -3.0, 0.7);
    }
    s.channels[4].vol_code = vol(-3.5);
    s.channels[4].delay_us = 1500;
    s.channels[5].vol_code = vol(-3.5);
    s.channels[5].delay_us = 1500;
    Channel& centre = s.channels[6];
    route(centre, 0, 500);
    route(centre, 1, 500);
    centre.driver = 3;
    centre.delay_us = 800;
    centre.bands[2] = band(800, -4.0, 3.0);
    Channel& sub = s.channels[7];
    route(sub, 0, 500);
    route(sub, 1, 500);
    sub.driver = 1;
    sub.vol_code = vol(-2.0);
    sub.delay_us = 2500;
    sub.lpf_enable = 1;
    sub.lpf_freq = 80;
    sub.lpf_slope = 3;
    sub.lim_enable = 1;
    sub.lim_th_code = vol(-6.0);
    sub.lim_att = 2;
    sub.lim_rel = 3;
    sub.bands[0] = band(40, 3.0, 1.0);
    s.bass.dyn_enable = 1;
    s.bass.dyn_th_low_code = vol(-60.0);
    s.bass.dyn_boost_tenths = 60;
    s.bass.dyn_tc_tenths = 25;
    s.bass.sb_xover_hz = 63;
    s.bass.sb_gain_tenths = 15;
    s.bass.sb_effect_tenths = 10;
    return s;
}

void fill_autoeq(AutoEq& a)
{
    const double freqs[K_AUTOEQ_BANDS] = {45, 110, 320, 1250, 6300};
    const double gains[K_AUTOEQ_BANDS] = {-4.5, 2.0, -3.0, 1.5, -2.0};
    for (int i = 0; i < K_AUTOEQ_BANDS; ++i) {
        a.bands[i].freq = uint16_t(freqs[i]);
        a.bands[i].gain_code = gain(gains[i]);
        a.bands[i].q_code = uint8_t(10 + 4 * i);
    }
    // A room curve: a bass bump, a dip around 300 Hz, a falling top end.
    for (int k = 0; k < K_SPECTRUM_BINS; ++k) {
        const double hz = k * 2.34375;
        double level =
            30 - 8 * std::exp(-std::pow((hz - 60) / 40, 2)) + 6 * std::exp(-std::pow((hz - 300) / 80, 2)) + hz / 60;
        a.spectrum[k] = uint8_t(std::lround(level));
    }
}

}  // namespace

bool operator==(const Band& a, const Band& b)
{
    return fields(a) == fields(b);
}
bool operator==(const Channel& a, const Channel& b)
{
    return fields(a) == fields(b);
}
bool operator==(const Bass& a, const Bass& b)
{
    return fields(a) == fields(b);
}
bool operator==(const Settings& a, const Settings& b)
{
    return fields(a) == fields(b);
}

bool operator==(const AutoEqBand& a, const AutoEqBand& b)
{
    return fields(a) == fields(b);
}

bool operator==(const Preset& a, const Preset& b)
{
    return a.name == b.name && a.settings == b.settings;
}

bool operator==(const AutoEq& a, const AutoEq& b)
{
    return std::tie(a.progress, a.state, a.pos, a.total, a.bands, a.spectrum) ==
        std::tie(b.progress, b.state, b.pos, b.total, b.bands, b.spectrum);
}

bool operator==(const Status& a, const Status& b)
{
    return std::tie(a.sw_state, a.sw_mode, a.power_mode, a.ble_lock, a.test_signal, a.dsp_reloads) ==
        std::tie(b.sw_state, b.sw_mode, b.power_mode, b.ble_lock, b.test_signal, b.dsp_reloads);
}

// Meters move by themselves and are left out.
bool operator==(const BoxState& a, const BoxState& b)
{
    return std::tie(a.model_id, a.version, a.delay_unit, a.live, a.presets, a.autoeq, a.status) ==
        std::tie(b.model_id, b.version, b.delay_unit, b.live, b.presets, b.autoeq, b.status);
}

BoxState factory_state(int model_id, const std::string& version)
{
    BoxState s;
    s.model_id = model_id;
    s.version = version;
    s.live = factory_settings();
    for (int p = 0; p < K_PRESETS; ++p)
        s.presets[p] = {"Preset " + std::to_string(p + 1), s.live};
    s.meters.input.fill(1000);
    s.meters.output.fill(1000);
    return s;
}

BoxState power_on_state(int model_id, const std::string& version)
{
    BoxState s = factory_state(model_id, version);
    s.live = demo_settings();
    Settings music = s.live;
    music.master_vol_code = vol(-15.0);
    music.bass.dyn_enable = 0;
    Settings movie = s.live;
    movie.bass.sb_enable = 1;
    movie.channels[7].vol_code = vol(0.0);
    Settings night = s.live;
    night.master_vol_code = vol(-35.0);
    for (Channel& ch : night.channels) {
        ch.lim_enable = 1;
        ch.lim_th_code = vol(-10.0);
    }
    Settings party = s.live;
    party.master_vol_code = vol(-8.0);
    party.channels[7].bands[0] = band(40, 6.0, 1.0);
    s.presets = {{{"Default", s.live},
                  {"Music", music},
                  {"Movie", movie},
                  {"Night", night},
                  {"Party", party},
                  {"User 6", factory_settings()}}};
    fill_autoeq(s.autoeq);
    s.meters.input.fill(250);
    s.meters.output.fill(300);
    return s;
}

}  // namespace sim
