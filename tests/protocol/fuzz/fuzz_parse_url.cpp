// Frame texts from the box: any text, including well-formed frames built
// from the raw bytes, must decode or be ignored without a fault, and every
// document text must be valid JSON.
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace {

void check_document(const std::optional<std::string>& doc)
{
    if (doc && !nlohmann::ordered_json::accept(*doc))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    if (size == 0)
        return 0;
    fuzz_support::maybe_reset(data[0]);
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    check_document(parse_url(raw));
    // The same bytes in the link's text form, so that every reply is reached.
    std::string text = "[";
    for (std::size_t i = 1; i < size && i <= 64; ++i)
        text += (i > 1 ? ", " : "") + std::to_string(data[i]);
    check_document(parse_url(text + "]"));
    check_document(parse_by_cmd(size > 1 ? data[1] : 0, std::vector<uint8_t>(data + 1, data + size)));
    return 0;
}
