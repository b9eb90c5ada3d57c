// Helpers for configuration documents (root key "context").
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// Super bass crossover frequencies in Hz, by index 0..14.
extern const int superbass_freqs[15];
// The crossover frequency a whole-box `sBassXovFreq` value means: 20 or more
// is the frequency itself (whole Hz), a smaller value an index into
// superbass_freqs, and an index outside the table 20 Hz.
long long superbass_hz(double value);

// A document holding only context.version = "0.01".
ordered_json make_document();
// A document with version and `n` empty channel objects.
ordered_json make_document_with_channels(int n);

// Compact JSON text.  ensure_ascii writes non-ASCII as \u escapes (the
// decoder's documents); without it UTF-8 passes through (channel names).
std::string document_text(const ordered_json& doc, bool ensure_ascii = true);

// Plain text form of a value for a request item: integers without a point,
// decimals in their shortest round-trip form with at least one digit after
// the point, text unchanged and unescaped.
std::string value_text(const ordered_json& v);

// JSON text from outside (the page, the native windows, files, the network)
// is read with limits: documents need fewer than 10 levels of nesting, and
// writing JSON text (or copying a value) recurses once per level.
constexpr int K_JSON_MAX_DEPTH = 64;
// A whole configuration holds a few thousand values, a reference curve file
// some tens of thousands.
constexpr std::size_t K_JSON_MAX_VALUES = 250000;
// A document the page or a native window hands over (auto-EQ apply, wizard,
// preset manager, EQ import, reference curves).
constexpr std::size_t K_DOCUMENT_MAX_BYTES = std::size_t(1) << 20;
// A file the program reads: configuration files, EQ import files, the preset
// names file, the reference curve file.
constexpr std::size_t K_FILE_MAX_BYTES = std::size_t(4) << 20;

// JSON text above a limit of parse_json_bounded.  what() says which limit.
struct JsonLimitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses JSON text of at most `max_bytes` bytes and K_JSON_MAX_VALUES values
// whose objects and lists nest at most `max_depth` levels (the outermost
// counts as level 1).  Counting is
// done while parsing, without recursion, so a refused text costs at most one
// pass.  Throws JsonLimitError above a limit and nlohmann's parse_error for
// text that is not JSON.
ordered_json parse_json_bounded(std::string_view text, std::size_t max_bytes, int max_depth = K_JSON_MAX_DEPTH);

// A document from the page or a native window: parse_json_bounded with
// K_DOCUMENT_MAX_BYTES and K_JSON_MAX_DEPTH.
ordered_json parse_document(std::string_view text);

// The text of a JSON file the program rewrites: indented by `indent` when
// that takes at most four times the room of the compact text and stays
// within `max_bytes`, compact otherwise, so that members nested deep or
// numbers written tightly never make a rewrite many times larger than its
// content.  Throws JsonLimitError when even the compact text is above
// `max_bytes` (the file could not be read again).
std::string file_json_text(const ordered_json& doc, int indent, std::size_t max_bytes);
