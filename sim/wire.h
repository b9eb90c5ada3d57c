// Byte-level helpers of the box's wire format: big-endian numbers, frame sizes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {

constexpr int K_OUT_FRAME = 65;  // what the host writes
constexpr int K_IN_FRAME = 64;  // what the box answers
constexpr uint8_t K_END = 205;

using OutFrame = std::array<uint8_t, K_OUT_FRAME>;
using InFrame = std::array<uint8_t, K_IN_FRAME>;

inline unsigned get16(const uint8_t* f, int p)
{
    return unsigned(f[p]) << 8 | f[p + 1];
}

inline uint32_t get32(const uint8_t* f, int p)
{
    return uint32_t(f[p]) << 24 | uint32_t(f[p + 1]) << 16 | uint32_t(f[p + 2]) << 8 | f[p + 3];
}

inline void put16(uint8_t* f, int p, unsigned v)
{
    f[p] = uint8_t(v >> 8);
    f[p + 1] = uint8_t(v);
}

inline void put32(uint8_t* f, int p, uint32_t v)
{
    put16(f, p, v >> 16);
    put16(f, p + 2, v & 0xFFFF);
}

// "aa 01 ff" style text of some bytes.
std::string hex_line(const uint8_t* data, size_t length);

// One diagnostic line on standard error, unless ORVOLO_SIM_QUIET is set.
void sim_log(const std::string& line);

}  // namespace sim
