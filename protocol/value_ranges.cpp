#include "value_ranges.h"

namespace {

// The documented ranges of the values whose page controls keep them there.
constexpr ValueRange K_CLAMPED[] = {
    {"Vol", -100.0, 0.0},           {"masterVol", -60.0, 0.0}, {"th", -12.0, 0.0},
    {"inputGain", 0.0, 100.0},      {"gain", -12.0, 12.0},     {"bandlpfFreq", 10.0, 20000.0},
    {"bandhpfFreq", 10.0, 20000.0}, {"sBassGain", 0.1, 3.0},   {"sBassEffect", 0.1, 3.0},
};

}  // namespace

const ValueRange* clamped_range(std::string_view key)
{
    for (const ValueRange& r : K_CLAMPED)
        if (key == r.key)
            return &r;
    return nullptr;
}

bool valid_delay_unit(long long unit)
{
    return unit >= 0 && unit <= 2;
}
