// Filter lists as room-measurement programs export them: a text file with a
// few header and note lines and one line per filter, for example
//
//   Filter Settings file
//   Equaliser: Generic
//   Preamp: -3.5 dB
//   Filter  1: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00
//   Filter  2: ON  LSC 12dB Fc   80.0 Hz  Gain   3.0 dB
//   Filter  3: OFF HP       Fc   25.0 Hz
//   Filter  4: ON  None
//
// The reader takes what the parametric EQ of one output can hold and names
// every filter it does not take, with the reason.  The import replaces the
// output's whole EQ: the filters taken fill the bands from the first on, and
// every band after them is switched off, so that the output sounds as the
// list was measured.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

// What one output's parametric EQ can hold.
struct EqBandLimits {
    int bands = 8;
    int min_freq = 10, max_freq = 20000;  // whole hertz
    double min_gain = -12.0, max_gain = 12.0;  // steps of 0.1 dB
    double min_q = 0.1, max_q = 20.0;  // steps of 0.1
};

// A filter list is a few kilobytes; a file far larger is something else.
constexpr std::size_t K_FILTER_LIST_MAX_BYTES = std::size_t(1) << 20;
// A filter line is well under a hundred characters.
constexpr std::size_t K_FILTER_LIST_MAX_LINE = 1000;
// Refusals beyond this many are only counted.
constexpr std::size_t K_FILTER_LIST_MAX_LISTED = 50;

// A filter (or a line that looked like one) that was not taken.
struct FilterRefusal {
    int line = 0;  // counted from 1
    std::string filter;  // "Filter 3 HS 6dB", printable ASCII, cut short when long
    std::string reason;  // "a first-order shelf (6 dB/oct) is not available; ..."
};

struct FilterListImport {
    std::string error;  // why the file is not a filter list; empty when it is one
    // One band object per band of the output (`gain`, `freq`, `enable`,
    // `filter`, `q`): the filters taken in file order, then bands that only
    // say `enable` 0.
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    int taken = 0;  // filters that became bands
    std::vector<FilterRefusal> refused;  // in file order, at most K_FILTER_LIST_MAX_LISTED
    std::size_t refused_unlisted = 0;  // refusals beyond those listed
    std::vector<std::string> notes;  // what was read but changed or left aside (preamp, Q), at most as many

    bool ok() const { return error.empty(); }
    // Something to send: read as a filter list, and at least one filter taken.
    bool sendable() const { return ok() && taken > 0; }
};

// True when the bytes, after a byte-order mark and blanks, begin with "{" or
// "[": a configuration file, for the JSON reader.
bool looks_like_json(std::string_view bytes);

// Reads a filter list from the bytes of a file: UTF-8 with or without a
// byte-order mark, UTF-16 with one, LF, CR LF or CR line ends, decimal points
// or decimal commas.  Never throws; a file that is no filter list gives
// `error` (empty, not text, too large, no filter line).
FilterListImport import_filter_list(std::string_view bytes, const EqBandLimits& limits = {});

// The same for a file named by the user: only a regular file of at most
// K_FILTER_LIST_MAX_BYTES is read.
FilterListImport import_filter_list_file(const QString& path, const EqBandLimits& limits = {});

// The configuration document that puts the bands onto output `channel`
// (counted from 0) of `channels`: context.version "0.01" and one object
// per channel, all empty but the one at `channel`, which holds `id` and
// `band`.  This is the document the EQ import window emits.
nlohmann::ordered_json filter_list_document(const FilterListImport& import, int channel, int channels = 8);

// One refusal as a line of text: "line 7, Filter 3 HS 6dB: {reason}".
std::string refusal_text(const FilterRefusal& refusal);

// Every refusal as lines of text, with "… and {n} more" when some were only
// counted.
std::vector<std::string> refusal_lines(const FilterListImport& import);

// Why a JSON text could not be read, in words: "JSON syntax error at line
// 3, column 5" for a parse error, the exception's own text otherwise.
std::string json_error_reason(const std::exception& e, std::string_view text);
