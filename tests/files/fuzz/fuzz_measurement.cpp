// Measurement files for reference curves: any bytes give a flat curve of
// finite numbers or a printable reason, never a fault.  A curve goes on
// through what the window and the page do with it: the gain suggestion, the
// preview text (which must read back as the same numbers), the thinning of
// every smoothing level and the display transformation of the saved curve.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "loadRefCurve.h"

namespace {

using nlohmann::ordered_json;

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void require_reason(const std::string& reason)
{
    require(!reason.empty());
    for (const char c : reason)
        require(c >= 0x20 && c < 0x7F);
}

void check_smoothing(const std::vector<double>& curve, int level)
{
    const std::vector<double> thinned = apply_smoothing(curve, level);
    const std::size_t steps[] = {0, 10, 15, 20};
    if (level < 1 || level > 3) {
        require(thinned == curve);
        return;
    }
    const std::size_t step = steps[level];
    const std::size_t points = curve.size() / 2;
    require(thinned.size() == 2 * ((points + step - 1) / step));
    for (std::size_t p = 0; p < thinned.size() / 2; ++p) {
        require(thinned[2 * p] == curve[2 * p * step]);
        require(thinned[2 * p + 1] == round_to_tenth(curve[2 * p * step + 1]));
    }
}

// The gain field holds -100.0 to 100.0 dB with one decimal.
double gain_field_value(const CurveOutcome<double>& gain)
{
    if (!gain.ok())
        return 0.0;
    return round_to_tenth(std::clamp(gain.value, -100.0, 100.0));
}

void check_saved_curve(const std::vector<double>& curve, double gain_offset, int smoothing)
{
    const std::string preview = curve_preview_text(curve);
    const ordered_json read_back = ordered_json::parse(preview);
    require(read_back.get<std::vector<double>>() == curve);
    const ordered_json doc = merge_ref_curve_channel(nullptr, smoothing % 8, read_back, gain_offset, smoothing);
    const ordered_json shown = display_transform(doc);
    require(shown["context"]["channels"].size() == K_REF_CURVE_CHANNELS);
    const RefCurvePageUpdate page = ref_curve_page_update(doc.dump());
    require(page.document.has_value() && page.log.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int smoothing = data[0] % 5;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const CurveOutcome<std::vector<double>> curve = parse_measurement_text(text);
    if (!curve.ok()) {
        require_reason(curve.error);
        require(curve.value.empty());
        return 0;
    }
    require(curve.value.size() % 2 == 0);
    for (const double v : curve.value)
        require(std::isfinite(v));
    const CurveOutcome<double> gain = suggest_gain_offset(curve.value);
    if (gain.ok())
        require(gain.value == round_to_tenth(gain.value));
    else
        require_reason(gain.error);
    check_smoothing(curve.value, smoothing);
    check_saved_curve(curve.value, gain_field_value(gain), smoothing);
    return 0;
}
