// The whole state of the simulated box as plain data.  Values are held the
// way the box holds them, in wire codes:
//   volume and threshold codes  dB x 10 + 1000   (1000 is 0.0 dB)
//   PEQ gain codes              dB x 10 + 120    (120 is 0.0 dB)
//   Q codes                     Q x 10
//   input levels                percent x 10
//   tenths                      value x 10
//   meter codes                 level = -code / 10 dB
//   frequencies in Hz, delays in microseconds.
// Names are the raw bytes the box was given.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

constexpr int K_CHANNELS = 8;
constexpr int K_BANDS = 8;
constexpr int K_INPUTS = 4;
constexpr int K_PRESETS = 6;
constexpr int K_AUTOEQ_BANDS = 5;
constexpr int K_SPECTRUM_BINS = 256;

struct Band {
    uint8_t enable = 0;
    uint8_t q_code = 7;
    uint16_t gain_code = 120;
    uint16_t freq = 1000;
    uint8_t filter = 0;
};

struct Channel {
    uint8_t mute = 0;
    uint8_t phase = 0;
    uint16_t vol_code = 1000;
    std::array<uint16_t, K_INPUTS> input_level{};  // percent x 10
    std::array<uint8_t, K_INPUTS> input_on{};  // input switch
    uint32_t delay_us = 0;
    uint8_t group = 0;
    uint8_t driver = 0;
    uint16_t lim_th_code = 1000;
    uint8_t lim_att = 0;
    uint8_t lim_rel = 0;
    uint8_t lim_enable = 0;
    uint8_t lpf_enable = 0;
    uint16_t lpf_freq = 20000;
    uint8_t lpf_slope = 1;
    uint8_t hpf_enable = 0;
    uint16_t hpf_freq = 20;
    uint8_t hpf_slope = 1;
    uint8_t aeq_out = 0;
    uint8_t bypass_eq = 0;
    std::array<Band, K_BANDS> bands{};
    std::string name;
};

struct Bass {
    uint8_t dyn_enable = 0;
    uint16_t dyn_th_low_code = 0;
    uint16_t dyn_th_hi_code = 800;
    uint16_t dyn_boost_tenths = 0;
    uint16_t dyn_freq = 80;
    uint16_t dyn_tc_tenths = 0;
    uint8_t sb_enable = 0;
    uint16_t sb_xover_hz = 20;
    uint16_t sb_gain_tenths = 1;
    uint16_t sb_effect_tenths = 1;
};

// What a preset holds: every setting of the box.
struct Settings {
    uint8_t source = 0;
    uint16_t master_vol_code = 1000;
    uint8_t master_mute = 0;
    std::array<Channel, K_CHANNELS> channels{};
    Bass bass;
};

struct Preset {
    std::string name;
    Settings settings;
};

struct AutoEqBand {
    uint8_t q_code = 7;
    uint16_t gain_code = 120;
    uint16_t freq = 1000;
};

// Auto-EQ measurement: run state, progress and its results.
struct AutoEq {
    uint8_t progress = 0;  // percent
    uint8_t state = 0;  // 0 idle, 1 measuring, 2 done
    uint8_t pos = 0;
    uint8_t total = 0;
    std::array<AutoEqBand, K_AUTOEQ_BANDS> bands{};
    std::array<uint8_t, K_SPECTRUM_BINS> spectrum{};  // dB below zero per bin
};

struct Meters {
    std::array<uint16_t, K_INPUTS> input{};
    std::array<uint16_t, K_CHANNELS> output{};
};

struct Status {
    uint8_t sw_state = 1;
    uint8_t sw_mode = 0;
    uint8_t power_mode = 1;
    uint8_t ble_lock = 0;
    uint8_t test_signal = 0;
    int dsp_reloads = 0;
};

struct BoxState {
    int model_id = 1;
    std::string version = "V1.1.5";
    uint8_t delay_unit = 0;  // 0 ms, 1 cm, 2 inch
    Settings live;
    std::array<Preset, K_PRESETS> presets{};
    AutoEq autoeq;
    Meters meters;
    Status status;
};

bool operator==(const Band& a, const Band& b);
bool operator==(const Channel& a, const Channel& b);
bool operator==(const Bass& a, const Bass& b);
bool operator==(const Settings& a, const Settings& b);
bool operator==(const AutoEqBand& a, const AutoEqBand& b);
bool operator==(const Preset& a, const Preset& b);
bool operator==(const AutoEq& a, const AutoEq& b);
bool operator==(const Status& a, const Status& b);
bool operator==(const BoxState& a, const BoxState& b);
inline bool operator!=(const BoxState& a, const BoxState& b)
{
    return !(a == b);
}
inline bool operator!=(const Band& a, const Band& b)
{
    return !(a == b);
}
inline bool operator!=(const Channel& a, const Channel& b)
{
    return !(a == b);
}
inline bool operator!=(const Bass& a, const Bass& b)
{
    return !(a == b);
}
inline bool operator!=(const Settings& a, const Settings& b)
{
    return !(a == b);
}

// A freshly powered box of the given model: a few names, some bands on, six
// stored presets.  factory_state() is what a factory reset leaves behind.
BoxState power_on_state(int model_id, const std::string& version);
BoxState factory_state(int model_id, const std::string& version);

}  // namespace sim
