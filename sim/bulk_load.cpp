#include "bulk_load.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int K_CHANNEL_BLOCKS = 4;
constexpr int K_BAND_BLOCKS = 324;
constexpr int K_NAME_BLOCKS = 900;
constexpr int K_DYNAMIC_BASS = 1060;
constexpr int K_SUPER_BASS = 1073;
constexpr int K_NAME_MAX = 16;

int expected_chunks()
{
    return (K_BULK_PAYLOAD + K_BULK_CHUNK - 1) / K_BULK_CHUNK;
}

void read_channel(Channel& c, const uint8_t* b)
{
    c.mute = b[1];
    c.phase = b[2];
    c.vol_code = uint16_t(get16(b, 3));
    for (int i = 0; i < K_INPUTS; ++i) {
        c.input_level[i] = uint16_t(get16(b, 5 + 2 * i));
        c.input_on[i] = c.input_level[i] > 0;
    }
    c.group = b[14];
    c.lim_th_code = uint16_t(get16(b, 15));
    c.lim_att = b[17];
    c.lim_rel = b[18];
    c.lpf_enable = b[19];
    c.lpf_freq = uint16_t(get16(b, 20));
    c.lpf_slope = b[22];
    c.hpf_enable = b[23];
    c.hpf_freq = uint16_t(get16(b, 24));
    c.hpf_slope = b[26];
    c.driver = b[27];
    c.aeq_out = b[28];
    c.lim_enable = b[29];
    c.bypass_eq = b[30];
    // Microseconds when given; the coarse tenths of a millisecond otherwise.
    const unsigned us = get16(b, 31);
    c.delay_us = std::min<unsigned>(us ? us : b[13] * 100u, 10000);
}

void read_band(Band& band, const uint8_t* b)
{
    band.enable = b[2];
    band.q_code = b[3];
    band.gain_code = uint16_t(get16(b, 4));
    band.freq = uint16_t(get16(b, 6));
    band.filter = b[8];
}

void read_name(std::string& name, const uint8_t* b)
{
    const int n = std::min<int>(b[1], K_NAME_MAX);
    name.assign(reinterpret_cast<const char*>(b + 2), n);
}

void read_bass(Bass& bass, const uint8_t* d, const uint8_t* s)
{
    bass.dyn_enable = d[0];
    bass.dyn_th_low_code = uint16_t(get16(d, 1));
    bass.dyn_th_hi_code = uint16_t(get16(d, 3));
    bass.dyn_boost_tenths = uint16_t(get16(d, 5));
    bass.dyn_freq = uint16_t(get16(d, 7));
    bass.dyn_tc_tenths = uint16_t(get16(d, 9));
    bass.sb_enable = s[0];
    bass.sb_xover_hz = uint16_t(get16(s, 1));
    bass.sb_gain_tenths = uint16_t(get16(s, 3));
    bass.sb_effect_tenths = uint16_t(get16(s, 5));
}

}  // namespace

void BulkAssembler::drop(const std::string& why)
{
    sim_log("bulk load dropped: " + why);
    active_ = false;
    orphans_reported_ = true;
    payload_.clear();
}

void BulkAssembler::start(const OutFrame& h)
{
    if (active_)
        sim_log("bulk load: a new header abandons the unfinished load");
    const unsigned size = h[4] | unsigned(h[5]) << 8;
    const int chunks = h[6] | h[7] << 8;
    active_ = false;
    orphans_reported_ = false;
    if (size != K_BULK_PAYLOAD || chunks != expected_chunks()) {
        drop("header announces " + std::to_string(size) + " bytes in " + std::to_string(chunks) + " chunks");
        return;
    }
    active_ = true;
    chunks_ = chunks;
    next_ = 1;
    payload_.clear();
    payload_.reserve(size_t(chunks) * K_BULK_CHUNK);
    sim_log("bulk load: header for model " + std::to_string(h[8]));
}

std::optional<std::vector<uint8_t>> BulkAssembler::feed(const OutFrame& p)
{
    const int index = p[2];
    if (index == 0) {
        start(p);
        return std::nullopt;
    }
    if (!active_) {
        if (!orphans_reported_)
            sim_log("bulk load: chunk " + std::to_string(index) + " without a header, ignored");
        orphans_reported_ = true;
        return std::nullopt;
    }
    if (index != next_) {
        drop("chunk " + std::to_string(index) + " where " + std::to_string(next_) + " was due");
        return std::nullopt;
    }
    const bool last = p[3] == 1;
    if (last != (index == chunks_)) {
        drop("last-packet flag " + std::to_string(p[3]) + " on chunk " + std::to_string(index));
        return std::nullopt;
    }
    payload_.insert(payload_.end(), p.begin() + 4, p.begin() + 4 + K_BULK_CHUNK);
    ++next_;
    if (!last)
        return std::nullopt;
    active_ = false;
    payload_.resize(K_BULK_PAYLOAD);
    return std::move(payload_);
}

void apply_bulk_payload(Settings& s, const std::vector<uint8_t>& payload)
{
    if (payload.size() < size_t(K_BULK_PAYLOAD)) {
        sim_log("bulk load: payload too short, ignored");
        return;
    }
    const uint8_t* d = payload.data();
    s.source = d[0];
    s.master_mute = d[1];
    s.master_vol_code = uint16_t(get16(d, 2));
    for (int c = 0; c < K_CHANNELS; ++c) {
        Channel& ch = s.channels[c];
        read_channel(ch, d + K_CHANNEL_BLOCKS + 40 * c);
        for (int b = 0; b < K_BANDS; ++b)
            read_band(ch.bands[b], d + K_BAND_BLOCKS + 9 * (K_BANDS * c + b));
        read_name(ch.name, d + K_NAME_BLOCKS + 20 * c);
    }
    read_bass(s.bass, d + K_DYNAMIC_BASS, d + K_SUPER_BASS);
    sim_log("bulk load applied");
}

}  // namespace sim
