// Request strings from the page: any bytes must give frames of 65 bytes or
// an EncodeError, never another failure; never a factory reset frame, never
// more frames than items, and never more than the item limit.
#include <algorithm>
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
    // The set-up below makes three whole documents: done again only when the
    // selector changes (or the mirror was reset), it would otherwise cost
    // ten times the encoding under test.
    static int set_up_for = -1;
    if (data[0] % 16 == 0)
        set_up_for = -1;
    if (data[0] % 4 == 1 && set_up_for != data[0]) {
        set_up_for = data[0];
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
    }
    if (data[0] % 4 == 1)
        mirror().DelayUnit = data[0] % 5;
    const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t items = std::size_t(std::count(request.begin(), request.end(), '&')) + 1;
    try {
        const auto [frames, count] = parse_data(request);
        if (count != static_cast<int>(frames.size()) || frames.size() > std::max<std::size_t>(items, 1) ||
            frames.size() > K_REQUEST_MAX_ITEMS)
            __builtin_trap();
        for (const Frame& f : frames)
            if (f.size() != 65 || (f[0] == K_CMD_FACTORY_RESET && f[1] == K_CMD_FACTORY_RESET))
                __builtin_trap();
    } catch (const EncodeError&) { }
    (void)holds_factory_reset(request);
    // Percent decoding never fails either, and a value encoded for a name
    // decodes to itself.
    (void)url_decode(request);
    if (percent_decode_value(percent_encode_value(request)) != request)
        __builtin_trap();
    return 0;
}
