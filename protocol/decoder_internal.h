// Reply decoders behind parse_by_cmd, one per reply kind.  Each is given a
// frame long enough for what it reads (checked by parse_by_cmd).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bytes a reply of this command reads (frames shorter are ignored).
std::size_t reply_length_needed(int cmd_type, const Bytes& data);

std::string decode_global_reply(const Bytes& d);
std::optional<std::string> decode_channel_reply(const Bytes& d);
std::optional<std::string> decode_band_reply(int cmd_type, const Bytes& d);
std::string decode_meter_reply(const Bytes& d);
std::string decode_autoeq_result_reply(const Bytes& d);
std::string decode_spectrum_reply(const Bytes& d);
std::string decode_preset_name_reply(const Bytes& d);
std::string decode_bass_reply(const Bytes& d);
std::optional<std::string> decode_channel_name_reply(const Bytes& d);
std::string decode_version_reply(const Bytes& d);
std::string decode_unknown_reply(int cmd_type);

// The `n` text bytes that start at `pos`, cut at the end of the frame.
std::string text_bytes(const Bytes& d, std::size_t pos, std::size_t n);

// A preset's name as the box's name reply gives it: "3.Night" (the number
// is put in front when the name bytes do not start with it).
std::string preset_name_text(int preset, const std::string& raw);
// The index of the super bass crossover frequency nearest `freq` (the
// lower one on a tie).
int nearest_superbass_index(unsigned freq);
std::string strip_trailing_nuls(std::string text);
