// Documents from files: any JSON text must pack into 20 packets or fail
// with an EncodeError.
#include <cstdint>
#include <string>

#include "document.h"
#include "fuzz_support.h"
#include "parser_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    if (size == 0)
        return 0;
    mirror().DelayUnit = data[0] % 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Read as a configuration file is read: within the file limits.
    nlohmann::ordered_json doc;
    try {
        doc = parse_json_bounded(text, K_FILE_MAX_BYTES);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        const auto packets = json_to_binary_bulk(doc, data[0] % 2);
        if (packets.size() != 20)
            __builtin_trap();
        for (const Frame& p : packets)
            if (p.size() != 65 || p[0] != 0xD7 || p[64] != 0xCD)
                __builtin_trap();
    } catch (const EncodeError&) { }
    return 0;
}
