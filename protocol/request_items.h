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

#include "capped_log.h"
#include "commands.h"

using ordered_json = nlohmann::ordered_json;

struct RequestItem {
    std::string text;  // the whole item
    std::string key;  // before the first '='
    std::optional<std::string> value;  // between the first and second '='
    std::vector<std::string> parts;  // key cut at every '-'
    bool is_channel = false;  // key contains "channel"
    bool is_meter = false;  // text contains "inputMeter" or "outMeter"
};

std::vector<RequestItem> split_request(const std::string& request);

// A channel item that cannot be encoded (logged, all-zero frame).
struct ItemError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marks of frames already built in one call: (kind, number, parameter),
// kind 0 for a group mark and 1 for a channel mark.
using Mark = std::tuple<int, long long, std::string>;

// Values that band or filter items of one string give, by parameter name
// (`freq`, `gain`, ... for a band; `Freq`, `Enable`, `Rolloff` for a filter);
// a later item overrides an earlier one.
using Gathered = std::map<std::string, std::string>;

struct EncodeCall {
    std::vector<RequestItem> items;
    std::map<int, int> request_groups;
    std::set<Mark> processed;
    // What the items of this call log; written once the call ends.
    CappedLog log;

    // The values given for band b of channel n, and for the low-pass or
    // high-pass filter of channel n.  The string is gathered once, on first
    // use, so a call stays linear in the length of its string.
    const Gathered& band_params(int n, int b);
    const Gathered& filter_params(int n, bool low_pass);

private:
    void gather();
    bool gathered_ = false;
    std::map<std::pair<int, int>, Gathered> bands_;
    std::map<std::pair<int, bool>, Gathered> filters_;
};

// A channel item's frame, or nothing: a band rejected by its range checks,
// a skipped name, an item dropped by the group rule, or (with
// `unrecognised` set) a key that is not a channel key.  Throws ItemError
// when the item fails.
struct ChannelOutcome {
    std::optional<Frame> frame;
    bool unrecognised = false;
};
ChannelOutcome encode_channel_item(const RequestItem& item, EncodeCall& call);
// Band and filter items with their values merged from the whole string.
// A band rejected by its range checks yields nothing.
std::optional<Frame> encode_band_item(const RequestItem& item, int n, int mask, EncodeCall& call);
Frame encode_filter_item(const RequestItem& item, int n, bool low_pass, int mask, EncodeCall& call);
// True when the channel item's parameter key is one the encoder knows
// (`input` only with inputGain).
bool is_channel_key(const RequestItem& item);
// Keys of the whole box that parse_data encodes (factoryReset included: it
// is recognised, and refused).
bool is_global_key(const std::string& key);
// Throws EncodeError when the item fails.  Values outside their documented
// range are noted in `log`.
Frame encode_global_item(const RequestItem& item, CappedLog& log);

// Value helpers; `what` names the value in error texts.  They throw
// ItemError (the global encoder turns it into EncodeError).
long long integer_value(const std::optional<std::string>& value, const std::string& what);
double number_value(const std::optional<std::string>& value, const std::string& what);
uint8_t one_byte(long long value, const std::string& what);
// The integer part of a code for a 16-bit field; fails for codes outside 0
// to 65535 (they would reach the box wrapped) and for infinities.
long long code16(double code, const std::string& what);
// A log line when a value that is sent lies outside the documented range of
// its key (value_ranges.h); the value itself is sent as given.
void note_outside_range(const std::string& key, double value, const std::string& what, CappedLog& log);
// Integer of a channel number or index text, when it fits an int.
std::optional<int> small_integer(const std::string& text);
