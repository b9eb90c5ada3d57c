// Filter lists for the EQ import: any bytes give either a reason in
// printable text or the bands of one output, every band within what the box
// holds, with at most the listed number of refusals, each printable.  The
// document for an output is built from them without a fault.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter_list.h"

namespace {

using nlohmann::ordered_json;

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void require_printable(const std::string& text)
{
    require(!text.empty());
    for (const char c : text)
        require(c >= 0x20 && c < 0x7F);
}

void check_band(const ordered_json& band, const EqBandLimits& box)
{
    require(band.is_object());
    if (band.size() == 1) {
        require(band.at("enable") == 0);
        return;
    }
    require(band.size() == 5);
    require(band.at("enable") == 1);
    const int freq = band.at("freq").get<int>();
    require(freq >= box.min_freq && freq <= box.max_freq);
    const double gain = band.at("gain").get<double>();
    require(std::isfinite(gain) && gain >= box.min_gain && gain <= box.max_gain);
    require(std::fabs(gain * 10 - std::nearbyint(gain * 10)) < 1e-6);
    const double q = band.at("q").get<double>();
    require(std::isfinite(q) && q >= box.min_q - 1e-9 && q <= box.max_q + 1e-9);
    const int type = band.at("filter").get<int>();
    require(type >= 0 && type <= 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const EqBandLimits box;
    const FilterListImport read = import_filter_list(bytes, box);
    if (!read.ok()) {
        require_printable(read.error);
        require(read.bands.empty() && read.taken == 0 && read.refused.empty());
        return 0;
    }
    require(read.bands.size() == static_cast<std::size_t>(box.bands));
    require(read.taken >= 0 && read.taken <= box.bands);
    for (int i = 0; i < box.bands; ++i) {
        check_band(read.bands[static_cast<std::size_t>(i)], box);
        require((read.bands[static_cast<std::size_t>(i)].size() == 5) == (i < read.taken));
    }
    require(read.refused.size() <= K_FILTER_LIST_MAX_LISTED);
    require(read.refused_unlisted == 0 || read.refused.size() == K_FILTER_LIST_MAX_LISTED);
    for (const FilterRefusal& r : read.refused) {
        require(r.line > 0);
        require_printable(refusal_text(r));
    }
    require(read.notes.size() <= K_FILTER_LIST_MAX_LISTED);
    for (const std::string& note : read.notes)
        require_printable(note);
    const ordered_json doc = filter_list_document(read, static_cast<int>(size % 8));
    require(doc["context"]["channels"][size % 8]["band"] == read.bands);
    (void)doc.dump();
    return 0;
}
