#include "value_ranges.h"

namespace {

constexpr ValueRange K_DOCUMENTED[] = {
    {"Vol", -100.0, 0.0},           {"masterVol", -60.0, 0.0}, {"th", -12.0, 0.0},
    {"inputGain", 0.0, 100.0},      {"gain", -12.0, 12.0},     {"bandlpfFreq", 10.0, 20000.0},
    {"bandhpfFreq", 10.0, 20000.0}, {"sBassGain", 0.1, 3.0},   {"sBassEffect", 0.1, 3.0},
};

}  // namespace

const ValueRange* documented_range(std::string_view key)
{
    for (const ValueRange& r : K_DOCUMENTED)
        if (key == r.key)
            return &r;
    return nullptr;
}
