// Request strings from the page: any bytes must give frames of 65 bytes or
// an EncodeError, never another failure.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "parser_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    if (size == 0)
        return 0;
    fuzz_support::maybe_reset(data[0]);
    if (data[0] % 4 == 1) {
        // Give the encoder a mirror with bands and meters to read.
        parse_url("[172, 1, 0, 1, 7, 0, 175, 0, 200, 2]");
        std::string bands = "[172, " + std::to_string(data[0] % 9);
        for (int i = 0; i < 48; ++i)
            bands += ", " + std::to_string((i * 29 + data[0]) % 256);
        parse_url(bands + "]");
        std::string meters = "[174";
        for (int i = 0; i < 63; ++i)
            meters += ", 1";
        parse_url(meters + "]");
        mirror().DelayUnit = data[0] % 5;
    }
    const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const auto [frames, count] = parse_data(request);
        if (count != static_cast<int>(frames.size()))
            __builtin_trap();
        for (const Frame& f : frames)
            if (f.size() != 65)
                __builtin_trap();
    } catch (const EncodeError&) {
    }
    // Percent decoding never fails either.
    (void)url_decode(request);
    return 0;
}
