// Reading and writing configuration files (JSON configuration documents).
// Plain Qt Core and nlohmann; no dialogs.  Nothing here throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <QString>

#include <nlohmann/json.hpp>

enum class ConfigReadFailure {
    None,
    CannotRead,  // "File Error":        "Error loading JSON data: {e}"
    NotUtf8,  // "File Decode Error": "Error decoding file: {e}"
    NotJson,  // "JSON Decode Error": "Error decoding JSON data: {e}"
};

struct ConfigReadResult {
    nlohmann::ordered_json document;  // the parsed file when failure is None
    ConfigReadFailure failure = ConfigReadFailure::None;
    QString message;  // the whole text for log and box, e.g. "Error decoding file: …"

    bool ok() const { return failure == ConfigReadFailure::None; }
    QString title() const;  // the box title for the failure
};

// Reads a whole file as UTF-8 JSON, keeping key order and the kind of every
// number.  A file that starts with a UTF-8 byte-order mark, and the words
// NaN and Infinity, are JSON errors; so is nesting deeper than
// K_JSON_MAX_DEPTH.  Only a regular file of at most K_FILE_MAX_BYTES is read
// (document.h); anything else cannot be read.  Half a surrogate pair escaped
// in a string ("\ud800") is read as the bytes that would encode it, which
// are not UTF-8: the validation reports them.
ConfigReadResult read_config_file(const QString& path);

// Same, for bytes already in memory (what read_config_file does after
// reading).
ConfigReadResult parse_config_bytes(const std::string& bytes);

struct ConfigWriteResult {
    bool ok = false;
    QString error;  // the {e} of "Error saving JSON data: {e}"
};

// The file form of a document: indented by 4 blanks, keys in order, every
// character outside ASCII as a \u escape (surrogate pairs above U+FFFF),
// CR LF line ends, no line end after the last brace.
std::string config_file_text(const nlohmann::ordered_json& document);
// The same, built only while it stays within `max_bytes` (line ends
// included): nothing when it would be longer.
std::optional<std::string> config_file_text_within(const nlohmann::ordered_json& document, std::size_t max_bytes);

// Parses the payload (UTF-8 JSON text) and writes it in file form.  The file
// is replaced atomically: a payload that does not parse, a file form larger
// than a configuration file may be, or a write that fails part-way, leaves
// any previous file as it was.
ConfigWriteResult write_config_file(const QString& path, const std::string& payload);

// Folds redundant separators and "." / ".." parts, uses the platform's
// separators, and appends ".json" unless the name already ends with it in
// any case.
QString normalise_save_path(const QString& path);

// True when the name ends with ".json" in any case.
bool has_json_suffix(const QString& path);
