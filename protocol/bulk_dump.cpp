// Diagnostic dump of bulk load packets.
#include <cstdio>
#include <iostream>
#include <string>

#include "parser_html.h"

namespace {

std::string hex_byte(unsigned v)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

unsigned u16_at(const std::vector<uint8_t>& p, std::size_t pos)
{
    return pos + 1 < p.size() ? (unsigned(p[pos]) << 8) | p[pos + 1] : 0;
}

unsigned byte_at(const std::vector<uint8_t>& p, std::size_t pos)
{
    return pos < p.size() ? p[pos] : 0;
}

std::vector<uint8_t> payload_of(const std::vector<Frame>& packets, std::size_t size)
{
    std::vector<uint8_t> payload;
    for (std::size_t i = 1; i < packets.size(); ++i)
        if (packets[i].size() > 4)
            payload.insert(payload.end(), packets[i].begin() + 4,
                           packets[i].begin() + std::min<long>(64, long(packets[i].size())));
    if (payload.size() > size)
        payload.resize(size);
    return payload;
}

void print_summary(const std::vector<uint8_t>& p)
{
    std::cout << "Global: srcSel " << byte_at(p, 0) << ", masterMute " << byte_at(p, 1) << ", masterVol code "
              << u16_at(p, 2) << '\n';
    for (std::size_t c = 0; c < 8; ++c) {
        const std::size_t b = 4 + 40 * c;
        std::cout << "Channel " << c << ": Mute " << byte_at(p, b + 1) << ", Phase " << byte_at(p, b + 2)
                  << ", Vol code " << u16_at(p, b + 3) << ", Delay " << u16_at(p, b + 31) << " us, group "
                  << byte_at(p, b + 14) << ", LPF " << byte_at(p, b + 19) << '/' << u16_at(p, b + 20) << '/'
                  << byte_at(p, b + 22) << ", HPF " << byte_at(p, b + 23) << '/' << u16_at(p, b + 24) << '/'
                  << byte_at(p, b + 26) << ", driver " << byte_at(p, b + 27) << '\n';
    }
    std::cout << "Dynamic bass: enable " << byte_at(p, 1060) << ", low " << u16_at(p, 1061) << ", high "
              << u16_at(p, 1063) << ", boost " << u16_at(p, 1065) << ", freq " << u16_at(p, 1067) << ", TC "
              << u16_at(p, 1069) << '\n';
    std::cout << "Super bass: enable " << byte_at(p, 1073) << ", freq " << u16_at(p, 1074) << " Hz, gain "
              << u16_at(p, 1076) << ", effect " << u16_at(p, 1078) << '\n';
}

}  // namespace

std::vector<std::string> hex_dump_lines(const Frame& frame)
{
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < frame.size(); row += 16) {
        std::string line = hex_byte(unsigned(row)) + ":";
        for (std::size_t i = row; i < std::min(frame.size(), row + 16); ++i)
            line += " " + hex_byte(frame[i]);
        lines.push_back(std::move(line));
    }
    return lines;
}

void print_binary_packets(const std::vector<Frame>& packets)
{
    if (packets.empty() || packets[0].size() < 9) {
        std::cout << "Bulk packets: none\n";
        return;
    }
    const Frame& h = packets[0];
    const std::size_t size = h[4] | (std::size_t(h[5]) << 8);
    std::cout << "Bulk header: Magic " << hex_byte(h[0]) << ' ' << hex_byte(h[1]) << ", Chunk Index " << unsigned(h[2])
              << ", Flags " << unsigned(h[3]) << ", Total Data Size " << size << ", Total Chunks "
              << (h[6] | (unsigned(h[7]) << 8)) << ", Model ID " << unsigned(h[8]) << '\n';
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::cout << "Packet " << i << ":\n";
        for (const std::string& line : hex_dump_lines(packets[i]))
            std::cout << "  " << line << '\n';
    }
    print_summary(payload_of(packets, size));
    std::cout.flush();
}
