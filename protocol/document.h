// Helpers for configuration documents (root key "context").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// Super bass crossover frequencies in Hz, by index 0..14.
extern const int superbass_freqs[15];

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
