#include <cstdio>
#include <cstdlib>

#include "wire.h"

namespace sim {

std::string hex_line(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

void sim_log(const std::string& line)
{
    static const bool quiet = std::getenv("ORVOLO_SIM_QUIET") != nullptr;
    if (!quiet)
        std::fprintf(stderr, "orvolo-sim: %s\n", line.c_str());
}

}  // namespace sim
