// Reply decoding: the text form of an input frame back to bytes, and the
// dispatch of the bytes by command code.
#include "parser.h"

#include <iostream>

#include "commands.h"
#include "decoder_internal.h"

namespace {

const char* bytes_from_text(const std::string& text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    unsigned value = 0;
    bool in_piece = false;
    bool any_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            if (value > 255)
                return "a byte value above 255";
            in_piece = true;
            any_digit = true;
        } else if (c == ',') {
            if (!in_piece)
                return "an empty value between commas";
            bytes.push_back(static_cast<uint8_t>(value));
            value = 0;
            in_piece = false;
        }
    }
    if (!any_digit)
        return "no byte values";
    if (!in_piece)
        return "an empty value between commas";
    bytes.push_back(static_cast<uint8_t>(value));
    return "";
}

}  // namespace

std::string frame_bytes_from_text(const std::string& text, std::vector<uint8_t>& bytes)
{
    return bytes_from_text(text, bytes);
}

std::optional<std::string> parse_url(const std::string& text)
{
    static thread_local std::vector<uint8_t> bytes;
    const char* problem = bytes_from_text(text, bytes);
    if (*problem) {
        std::cout << "Ignored received frame text (" << problem << ")\n";
        return std::nullopt;
    }
    return parse_by_cmd(bytes[0], bytes);
}

std::optional<std::string> parse_by_cmd(int cmd_type, const std::vector<uint8_t>& data)
{
    const std::size_t needed = reply_length_needed(cmd_type, data);
    if (data.size() < needed) {
        std::cout << "Ignored short reply for command " << cmd_type << ": " << data.size() << " bytes, " << needed
                  << " needed\n";
        return std::nullopt;
    }
    switch (cmd_type) {
    case K_CMD_GLOBAL:
        return decode_global_reply(data);
    case K_CMD_CHANNEL:
        return decode_channel_reply(data);
    case K_CMD_PEQ_A:
    case K_CMD_PEQ_B:
        return decode_band_reply(cmd_type, data);
    case K_CMD_METERS:
        return decode_meter_reply(data);
    case K_CMD_AUTOEQ_PARAM:
        return decode_autoeq_result_reply(data);
    case K_CMD_AUTOEQ_FFT:
        return decode_spectrum_reply(data);
    case K_CMD_PRESET_NAME:
        return decode_preset_name_reply(data);
    case K_CMD_BASS:
        return decode_bass_reply(data);
    case K_CMD_CHANNEL_NAME:
        return decode_channel_name_reply(data);
    case K_CMD_VERSION:
        return decode_version_reply(data);
    default:
        return decode_unknown_reply(cmd_type);
    }
}

std::size_t reply_length_needed(int cmd_type, const Bytes& data)
{
    switch (cmd_type) {
    case K_CMD_GLOBAL:
        return 46;
    case K_CMD_CHANNEL:
        return 44;
    case K_CMD_PEQ_A:
        return 2 + 6 * 8;
    case K_CMD_PEQ_B:
        return 2 + 2 * 8;
    case K_CMD_METERS:
        return 39;
    case K_CMD_AUTOEQ_PARAM:
        return 1 + 5 * 5;
    case K_CMD_AUTOEQ_FFT:
        if (data.size() < 2)
            return 2;
        return data[1] < 4 ? 64 : data[1] == 4 ? 10 : 2;
    case K_CMD_PRESET_NAME:
    case K_CMD_CHANNEL_NAME:
        return 3;
    case K_CMD_BASS:
        return 21;
    case K_CMD_VERSION:
        return 2;
    default:
        return 1;
    }
}

double calculate_vol_dB(const std::vector<uint8_t>& data, std::size_t pos)
{
    return (static_cast<double>(get_u16_be(data, pos)) - 1000.0) / 10.0;
}

double calculate_peq_gain_dB(const std::vector<uint8_t>& data, std::size_t pos)
{
    // code x 0.1 - 12 rounded to one decimal is the double nearest (code - 120) / 10.
    return (static_cast<double>(get_u16_be(data, pos)) - 120.0) / 10.0;
}

int calculate_peq_freq(const std::vector<uint8_t>& data, std::size_t pos)
{
    return static_cast<int>(get_u16_be(data, pos));
}

double calculate_in_gain_percent(const std::vector<uint8_t>& data, std::size_t pos)
{
    return static_cast<double>(get_u16_be(data, pos)) / 10.0;
}

double calculate_meter2(const std::vector<uint8_t>& data, std::size_t pos)
{
    // Negate the code as an integer first: a code of 0 reads 0.0, not -0.0.
    return static_cast<double>(-static_cast<long>(get_u16_be(data, pos))) / 10.0;
}

std::string text_bytes(const Bytes& d, std::size_t pos, std::size_t n)
{
    if (pos >= d.size())
        return std::string();
    const std::size_t end = std::min(d.size(), pos + n);
    return std::string(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(end));
}
