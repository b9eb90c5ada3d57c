// Magnitude response of parametric EQ bands, as the control page draws it:
// one RBJ cookbook biquad per enabled band, designed for 48 kHz.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// b0, b1, b2, a0, a1, a2.
using Biquad = std::array<double, 6>;

constexpr double K_EQ_SAMPLE_RATE = 48000.0;

// The biquad of one band type (0 peak, 1 high shelf, 2 low shelf, 3 notch,
// 4 low pass, 5 high pass); nothing for other types, which the program
// cannot draw.  The frequency is kept below half the sample rate.
std::optional<Biquad> biquad_for(int type, double freq, double gain_db, double q);

// Level in dB of a biquad at frequency f.
double biquad_db(const Biquad& c, double f);

// The biquad of a band object (`enable`, `filter`, `freq`, `gain`, `q`):
// nothing when the band is off, is not an object, has a value that is not
// a number, or has a type that cannot be drawn.  A missing or zero Q counts
// as 0.7; Q is kept within 0.1 to 20.
std::optional<Biquad> band_biquad(const nlohmann::ordered_json& band);

// Sum in dB of every band of the list at each frequency; a list that is not
// a list counts as flat.
std::vector<double> bands_response_db(const nlohmann::ordered_json& bands, const std::vector<double>& freqs);

// `count` log-spaced frequencies from `low` to `high` Hz.
std::vector<double> log_frequencies(int count, double low = 10.0, double high = 20000.0);

// Display name of a band type: "Peak", "High Shelf", "Low Shelf", "Notch",
// "Low Pass", "High Pass", else "Filter type {n}".
std::string filter_type_name(int type);
