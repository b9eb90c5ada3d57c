// Reply decoding: one input frame (as text or bytes) into a configuration
// document, updating the mirror on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The text form of an input frame back to bytes: only digits and commas
// count, each number one byte.  Empty on success, else why the text is not
// a frame.
std::string frame_bytes_from_text(const std::string& text, std::vector<uint8_t>& bytes);
// Text form "[170, 1, 0, ...]" -> document text, or nothing.
std::optional<std::string> parse_url(const std::string& text);
// Bytes (byte 0 is the command code) -> document text, or nothing.
std::optional<std::string> parse_by_cmd(int cmd_type, const std::vector<uint8_t>& data);

double calculate_vol_dB(const std::vector<uint8_t>& data, std::size_t pos);
double calculate_peq_gain_dB(const std::vector<uint8_t>& data, std::size_t pos);
int calculate_peq_freq(const std::vector<uint8_t>& data, std::size_t pos);
double calculate_in_gain_percent(const std::vector<uint8_t>& data, std::size_t pos);
double calculate_meter2(const std::vector<uint8_t>& data, std::size_t pos);

// Forget the preset-name duplicate cache (tests only).
void clear_preset_name_cache_for_tests();
