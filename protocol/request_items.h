// Request strings cut into items, and the shared helpers of the channel and
// global key encoders.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"

using ordered_json = nlohmann::ordered_json;

struct RequestItem {
    std::string text;                  // the whole item
    std::string key;                   // before the first '='
    std::optional<std::string> value;  // between the first and second '='
    std::vector<std::string> parts;    // key cut at every '-'
    bool is_channel = false;           // key contains "channel"
    bool is_meter = false;             // text contains "inputMeter" or "outMeter"
};

std::vector<RequestItem> split_request(const std::string& request);

// A channel item that cannot be encoded (logged, all-zero frame).
struct ItemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marks of frames already built in one call: (kind, number, parameter),
// kind 0 for a group mark and 1 for a channel mark.
using Mark = std::tuple<int, long long, std::string>;

struct EncodeCall {
    std::vector<RequestItem> items;
    std::map<int, int> request_groups;
    std::set<Mark> processed;
};

// Nothing when the item yields no frame; throws ItemError when it fails.
std::optional<Frame> encode_channel_item(const RequestItem& item, EncodeCall& call);
// Band and filter items with their values merged from the whole string.
// A band rejected by its range checks yields nothing.
std::optional<Frame> encode_band_item(const RequestItem& item, int n, int mask, const std::vector<RequestItem>& items);
Frame encode_filter_item(const RequestItem& item, int n, bool low_pass, int mask, const std::vector<RequestItem>& items);
// Throws EncodeError when the item fails.
Frame encode_global_item(const RequestItem& item);

// Value helpers; `what` names the value in error texts.  They throw
// ItemError (the global encoder turns it into EncodeError).
long long integer_value(const std::optional<std::string>& value, const std::string& what);
double number_value(const std::optional<std::string>& value, const std::string& what);
uint8_t one_byte(long long value, const std::string& what);
// Low 16 bits of the integer part of a finite code; fails for infinities.
long long code16(double code, const std::string& what);
// Integer of a channel number or index text, when it fits an int.
std::optional<int> small_integer(const std::string& text);
