#include "meters.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr int K_QUIET = 1000;  // -100 dB
constexpr int K_LOUDEST = 30;  // -3 dB
constexpr int K_SOFTEST = 550;  // -55 dB
constexpr int K_STEP = 12;  // at most 1.2 dB per poll
constexpr int K_PROGRESS_STEP = 2;

int walk(int code, std::mt19937& rng)
{
    std::uniform_int_distribution<int> step(-K_STEP, K_STEP);
    code += step(rng);
    if (code < K_LOUDEST)
        code = 2 * K_LOUDEST - code;
    if (code > K_SOFTEST)
        code = 2 * K_SOFTEST - code;
    return code;
}

uint16_t output_level(const BoxState& s, const Channel& c, int input_mix, std::mt19937& rng)
{
    if (c.mute || s.live.master_mute)
        return K_QUIET;
    if (s.status.test_signal)
        return uint16_t(200 + std::uniform_int_distribution<int>(0, 4)(rng));
    const int attenuation = (1000 - c.vol_code) + (1000 - s.live.master_vol_code) / 2;
    return uint16_t(std::clamp(input_mix + attenuation, 0, K_QUIET));
}

}  // namespace

void step_meters(BoxState& s, std::mt19937& rng, bool signal)
{
    for (uint16_t& m : s.meters.input)
        m = signal ? uint16_t(walk(std::min<int>(m, K_SOFTEST), rng)) : uint16_t(K_QUIET);
    for (int c = 0; c < K_CHANNELS; ++c) {
        const Channel& ch = s.live.channels[c];
        int mix = K_QUIET;
        for (int i = 0; i < K_INPUTS; ++i)
            if (ch.input_on[i] && ch.input_level[i] > 0)
                mix = std::min(mix, int(s.meters.input[i]));
        s.meters.output[c] = output_level(s, ch, mix, rng);
    }
}

void step_autoeq(AutoEq& a, std::mt19937& rng)
{
    if (a.state != 1)
        return;
    a.progress = uint8_t(std::min(100, a.progress + K_PROGRESS_STEP));
    a.pos = uint8_t(std::min<int>(a.total, 1 + a.progress * a.total / 100));
    if (a.progress < 100)
        return;
    a.state = 2;
    std::uniform_int_distribution<int> gain(-60, 40);
    const int freqs[K_AUTOEQ_BANDS] = {50, 125, 400, 1600, 6300};
    for (int i = 0; i < K_AUTOEQ_BANDS; ++i)
        a.bands[i] = {uint8_t(10 + 5 * i), uint16_t(120 + gain(rng)), uint16_t(freqs[i])};
    std::uniform_int_distribution<int> ripple(-3, 3);
    for (int k = 0; k < K_SPECTRUM_BINS; ++k)
        a.spectrum[k] = uint8_t(std::clamp(28 + k / 20 + ripple(rng), 0, 255));
}

}  // namespace sim
