// The compare of two documents: any two JSON texts (split at the first NUL
// byte) compare or give a reason; a document equals itself; the requests of
// a difference are encoded as the sequencer would encode them, and every one
// is one frame (an input gain two), all-zero frames of items the mirror
// cannot serve, or an encoding failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "document.h"
#include "document_compare.h"
#include "fuzz_support.h"
#include "parser_html.h"
#include "request_document.h"
#include "undo_history.h"

namespace {

bool read(const std::string& text, ordered_json& doc)
{
    try {
        doc = parse_json_bounded(text, K_FILE_MAX_BYTES);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    if (size < 2)
        return 0;
    const unsigned selector = data[0];
    fuzz_support::maybe_reset(selector);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = rest.find('\0');
    ordered_json from, to;
    if (!read(rest.substr(0, cut), from))
        return 0;
    if (cut == std::string::npos || !read(rest.substr(cut + 1), to))
        to = from;
    CompareOptions options;
    options.output_channels = (selector & 1) ? 4 : 8;
    options.absent_means_default = (selector & 2) == 0;
    options.delay_unit = int((selector >> 2) % 4) - 1;
    mirror().DelayUnit = int(selector >> 4) % 3;

    // The input as a page request too: an undo step and its previous values.
    const ordered_json step = request_document(rest.substr(0, 8192));
    values_in(from, step);
    step_label(step);

    const DocumentDiff self = compare_documents(from, from, options);
    if (self.ok && !self.empty())
        __builtin_trap();
    const DocumentDiff diff = compare_documents(from, to, options);
    if (diff.ok != diff.error.empty())
        __builtin_trap();
    describe_diff(diff, 10);
    const std::vector<std::string> requests = difference_requests(diff, from, to);
    if (!diff.ok) {
        if (!requests.empty())
            __builtin_trap();
        return 0;
    }
    // The box as `from`, then each request through the encoder.
    mirror().latest_aa_data = from;
    mirror().latest_ab_data = from;
    mirror().latest_acad_data = from;
    for (const std::string& r : requests) {
        try {
            // An item the mirror cannot serve (a band it has not been told
            // of) yields the all-zero frame; every other is one frame.
            const auto frames = parse_data(r);
            std::size_t real = 0;
            for (const Frame& f : frames.first)
                real += std::any_of(f.begin(), f.end(), [](uint8_t b) { return b != 0; }) ? 1 : 0;
            if (real > 2) {
                std::fprintf(stderr, "%zu frames from %s\n", real, r.c_str());
                __builtin_trap();
            }
        } catch (const EncodeError&) { }
    }
    return 0;
}
