// Request encoding: request strings from the page and the sequencer into
// 65-byte frames; global keys; bulk configuration load.
#pragma once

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

// Frames in item order and their count.  An empty or absent string yields the
// meter poll.  Throws EncodeError when a global item fails.
std::pair<std::vector<Frame>, int> parse_data(const std::optional<std::string>& request);

int calculate_group_mask(int channel, const ordered_json* groups = nullptr);
// request_groups: channel number -> group given by a `group` item of the string.
ordered_json create_current_data_with_groups(const std::map<int, int>& request_groups);

std::string url_decode(const std::string& text);

// 20 packets (header first).  model_id: 0 VANTA, 1 ISTRA.  Throws EncodeError.
std::vector<Frame> json_to_binary_bulk(const ordered_json& doc, int model_id = 0);
void print_binary_packets(const std::vector<Frame>& packets);
// One frame as rows of 16 hexadecimal bytes, each row led by its offset.
std::vector<std::string> hex_dump_lines(const Frame& frame);
