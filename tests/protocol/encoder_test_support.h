// A mirror in a known state for the encoder tables, and frames as text.
#pragma once

#include "document.h"
#include "parser_html.h"
#include "protocol_test_support.h"

// Frames as hex, "|" between frames; "" for no frame.
inline std::string frames_hex(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames)
        out += (out.empty() ? "" : " | ") + hex_of(f);
    return out;
}

// Expected frames written as out_frame() texts separated by "|".
inline std::string expected_hex(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t bar = text.find('|', start);
        const std::string one = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        out += (out.empty() ? "" : " | ") + hex_of(out_frame(one));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

// Channels: Vol -20.0, Mute c % 2, the group given by the digit of
// `groups`, low-pass 8000 Hz on slope 3, high-pass 40 Hz off slope 2.  PEQ
// bands all default except channel 2 band 3 (gain -3.0, 100 Hz, on, filter
// 2, q 1.4).  A meter document exists.
inline void set_known_mirror(const std::string& groups = "00000000", int delay_unit = 0)
{
    auto& m = mirror();
    for (int c = 0; c < 8; ++c) {
        auto& ch = m.latest_ab_data["context"]["channels"][c];
        ch["Vol"] = -20.0;
        ch["Mute"] = c % 2;
        ch["group"] = groups[std::size_t(c)] - '0';
        ch["bandlpfFreq"] = 8000;
        ch["bandlpfEnable"] = 1;
        ch["bandlpfRolloff"] = 3;
        ch["bandhpfFreq"] = 40;
        ch["bandhpfEnable"] = 0;
        ch["bandhpfRolloff"] = 2;
    }
    ordered_json bands = make_document_with_channels(8);
    for (auto& ch : bands["context"]["channels"])
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back(ordered_json{{"gain", 0}, {"freq", 1000}, {"enable", 0}, {"filter", 0}, {"q", 0.7}});
    bands["context"]["channels"][2]["band"][3] =
        ordered_json{{"gain", -3.0}, {"freq", 100}, {"enable", 1}, {"filter", 2}, {"q", 1.4}};
    m.latest_acad_data = bands;
    m.latest_ae_data = make_document_with_channels(8);
    m.DelayUnit = delay_unit;
}
