#include "eq_response.h"

#include <algorithm>
#include <cmath>

using nlohmann::ordered_json;

namespace {

constexpr double K_PI = 3.14159265358979323846;

std::optional<double> number_of(const ordered_json& band, const char* key)
{
    auto it = band.find(key);
    if (it == band.end())
        return std::nullopt;
    if (!it->is_number())
        return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Biquad> biquad_for(int type, double freq, double gain_db, double q)
{
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * K_PI * std::min(freq, K_EQ_SAMPLE_RATE * 0.499) / K_EQ_SAMPLE_RATE;
    const double cs = std::cos(w0), sn = std::sin(w0);
    const double alpha = sn / (2.0 * q);
    const double sq = 2.0 * std::sqrt(A) * alpha;
    switch (type) {
    case 0:
        return Biquad{1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A};
    case 1:
        return Biquad{A * ((A + 1) + (A - 1) * cs + sq), -2 * A * ((A - 1) + (A + 1) * cs),
                      A * ((A + 1) + (A - 1) * cs - sq), (A + 1) - (A - 1) * cs + sq,
                      2 * ((A - 1) - (A + 1) * cs),      (A + 1) - (A - 1) * cs - sq};
    case 2:
        return Biquad{A * ((A + 1) - (A - 1) * cs + sq), 2 * A * ((A - 1) - (A + 1) * cs),
                      A * ((A + 1) - (A - 1) * cs - sq), (A + 1) + (A - 1) * cs + sq,
                      -2 * ((A - 1) + (A + 1) * cs),     (A + 1) + (A - 1) * cs - sq};
    case 3:
        return Biquad{1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha};
    case 4:
        return Biquad{(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
    case 5:
        return Biquad{(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
    default:
        return std::nullopt;
    }
}

double biquad_db(const Biquad& c, double f)
{
    const double w = 2.0 * K_PI * f / K_EQ_SAMPLE_RATE;
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
    const double nr = c[0] + c[1] * c1 + c[2] * c2, ni = -(c[1] * s1 + c[2] * s2);
    const double dr = c[3] + c[4] * c1 + c[5] * c2, di = -(c[4] * s1 + c[5] * s2);
    const double mag2 = (nr * nr + ni * ni) / (dr * dr + di * di);
    return 10.0 * std::log10(std::max(mag2, 1e-20));
}

std::optional<Biquad> band_biquad(const ordered_json& band)
{
    if (!band.is_object())
        return std::nullopt;
    const auto enable = number_of(band, "enable");
    if (!enable || *enable == 0)
        return std::nullopt;
    const auto type = number_of(band, "filter");
    const auto freq = number_of(band, "freq");
    const auto gain = number_of(band, "gain");
    if (!type || !freq || !gain || *freq <= 0 || std::fabs(*gain) > 100)
        return std::nullopt;
    if (*type != std::floor(*type) || *type < 0 || *type > 10)
        return std::nullopt;
    double q = 0.7;
    if (band.contains("q")) {
        const auto given = number_of(band, "q");
        if (!given)
            return std::nullopt;
        if (*given != 0)
            q = std::clamp(*given, 0.1, 20.0);
    }
    return biquad_for(static_cast<int>(*type), *freq, *gain, q);
}

std::vector<double> bands_response_db(const ordered_json& bands, const std::vector<double>& freqs)
{
    std::vector<Biquad> filters;
    if (bands.is_array()) {
        for (const ordered_json& band : bands) {
            if (auto c = band_biquad(band))
                filters.push_back(*c);
        }
    }
    std::vector<double> out;
    out.reserve(freqs.size());
    for (double f : freqs) {
        double db = 0.0;
        for (const Biquad& c : filters)
            db += biquad_db(c, f);
        out.push_back(db);
    }
    return out;
}

std::vector<double> log_frequencies(int count, double low, double high)
{
    std::vector<double> out;
    if (count <= 0)
        return out;
    if (count == 1)
        return {low};
    const double lo = std::log10(low), hi = std::log10(high);
    for (int i = 0; i < count; ++i)
        out.push_back(std::pow(10.0, lo + (hi - lo) * i / (count - 1)));
    return out;
}

std::string filter_type_name(int type)
{
    static const char* const names[] = {"Peak", "High Shelf", "Low Shelf", "Notch", "Low Pass", "High Pass"};
    if (type >= 0 && type < 6)
        return names[type];
    return "Filter type " + std::to_string(type);
}
