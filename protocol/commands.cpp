#include "commands.h"

Frame build_read_request(uint8_t cmd, uint8_t arg)
{
    Frame f(K_OUT_FRAME_SIZE, arg);
    f[0] = cmd;
    f[1] = cmd;
    f[64] = K_FRAME_END;
    return f;
}

Frame build_short_request(uint8_t cmd)
{
    return build_empty_frame(cmd);
}

Frame build_short_request(uint8_t cmd, uint8_t arg)
{
    Frame f = build_empty_frame(cmd);
    f[2] = arg;
    f[3] = arg;
    return f;
}

Frame build_meter_poll()
{
    Frame f(K_OUT_FRAME_SIZE, K_CMD_METERS);
    f[64] = K_FRAME_END;
    return f;
}

Frame build_empty_frame(uint8_t cmd)
{
    Frame f(K_OUT_FRAME_SIZE, 0);
    f[0] = cmd;
    f[1] = cmd;
    return f;
}

Frame build_zero_frame()
{
    return Frame(K_OUT_FRAME_SIZE, 0);
}

void put_u16_be(Frame& f, std::size_t pos, long long value)
{
    const auto v = static_cast<unsigned long long>(value);
    f.at(pos) = static_cast<uint8_t>((v >> 8) & 0xFF);
    f.at(pos + 1) = static_cast<uint8_t>(v & 0xFF);
}

void put_u32_be(Frame& f, std::size_t pos, long long value)
{
    const auto v = static_cast<unsigned long long>(value);
    f.at(pos) = static_cast<uint8_t>((v >> 24) & 0xFF);
    f.at(pos + 1) = static_cast<uint8_t>((v >> 16) & 0xFF);
    f.at(pos + 2) = static_cast<uint8_t>((v >> 8) & 0xFF);
    f.at(pos + 3) = static_cast<uint8_t>(v & 0xFF);
}

unsigned get_u16_be(const std::vector<uint8_t>& b, std::size_t pos)
{
    return (static_cast<unsigned>(b.at(pos)) << 8) | b.at(pos + 1);
}

unsigned long get_u32_be(const std::vector<uint8_t>& b, std::size_t pos)
{
    return (static_cast<unsigned long>(b.at(pos)) << 24) | (static_cast<unsigned long>(b.at(pos + 1)) << 16) |
        (static_cast<unsigned long>(b.at(pos + 2)) << 8) | b.at(pos + 3);
}
