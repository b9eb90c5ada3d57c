// Request encoding: request strings from the page and the sequencer into
// 65-byte frames; global keys; bulk configuration load.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"

using ordered_json = nlohmann::ordered_json;

// Raised when a global item cannot be encoded (the whole call fails) and when
// a document cannot be packed for a bulk load.
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one request string may hold.  A full configuration sent item by item
// (8 channels of 8 bands and about 25 other keys) is some 520 items and
// 20 KB.  A request above either limit is refused whole.
constexpr std::size_t K_REQUEST_MAX_BYTES = std::size_t(256) << 10;
constexpr std::size_t K_REQUEST_MAX_ITEMS = 4096;

// Frames in item order and their count.  An empty or absent string yields the
// meter poll.  Throws EncodeError when a global item fails, when the string
// holds a factoryReset item (see encode_factory_reset) and when the string
// is above the limits.  An item that is empty or has a key the encoder does
// not know (`DelayUnit`, which the dispatcher reads, included) yields the
// all-zero frame, as does a failed channel item; one line names the unknown
// items of a string.  Everything one call logs is capped (capped_log.h).
std::pair<std::vector<Frame>, int> parse_data(const std::optional<std::string>& request);

// The items of `request` that no key of the encoder knows and that therefore
// go out as the all-zero frame whatever the mirror holds: empty items,
// unknown keys (`DelayUnit` included), `input` without `inputGain`, and
// channel items without a parameter key.  Meter items are not among them.
// Reads nothing of the mirror; for callers that refuse such requests before
// the box is opened.
std::vector<std::string> unknown_request_items(const std::string& request);

// The factory reset frame, for the program's own reset once the user has
// confirmed it.  Throws EncodeError when the code does not fit one byte.
Frame encode_factory_reset(long long code);

// True when the request string holds a factoryReset item in any spelling of
// key and value ("factoryReset=+165", " factoryReset= 165", with a tab,
// among other items, in any letter case, with or without a value).
bool holds_factory_reset(const std::string& request);

int calculate_group_mask(int channel, const ordered_json* groups = nullptr);
// request_groups: channel number -> group given by a `group` item of the string.
ordered_json create_current_data_with_groups(const std::map<int, int>& request_groups);

// The percent-decoding table applied code after code over the whole text
// (%2523 becomes #).  Documents of dump= and autoeq_apply= are read so.
std::string url_decode(const std::string& text);

// Names (chname, the presetRename name) travel percent-encoded so that a
// name holding & = % + or any other character of the table arrives whole.
// percent_encode_value writes each character of the table as its upper-case
// code; percent_decode_value reads the text once, left to right, decoding
// each code of the table where it stands (%2523 becomes %23: a produced %
// never joins the characters after it).  Decoding an encoded text gives the
// text back, for every text.
std::string percent_encode_value(const std::string& text);
std::string percent_decode_value(const std::string& text);

// The packed settings that the bulk load carries (1082 bytes), without
// logging anything; Delay values are read in `delay_unit` (0 ms, 1 cm,
// 2 inch).  Two documents whose payloads are equal set the box alike.
// Throws EncodeError.
std::vector<uint8_t> bulk_payload(const ordered_json& doc, int delay_unit);

// 20 packets (header first).  model_id: 0 VANTA, 1 ISTRA.  Throws EncodeError.
std::vector<Frame> json_to_binary_bulk(const ordered_json& doc, int model_id = 0);
void print_binary_packets(const std::vector<Frame>& packets);
// One frame as rows of 16 hexadecimal bytes, each row led by its offset.
std::vector<std::string> hex_dump_lines(const Frame& frame);
