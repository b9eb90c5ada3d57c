// Whole configuration documents kept as files by the program itself
// (backups, A/B slots): written in the form a save writes, so "Load file…"
// opens them, and read back with the limits and checks of a configuration
// file.  Nothing here throws.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// The file form of a document: indented by 4 blanks, keys in order, every
// character outside ASCII as a \u escape, CR LF line ends.
std::string document_file_text(const ordered_json& document);

// Empty when the document is a whole configuration the box can load: an
// object with a `context` object whose `channels` (if any) is a list of at
// most eight objects, and which the bulk load packs.  Otherwise the reason.
std::string configuration_problem(const ordered_json& document);

// Writes the bytes to a temporary file in the same folder, flushed to the
// disk, and renames it over `path` (write_file_durably); the file is the
// user's alone.  Empty on success, else the reason
// (naming the file); any previous file is left as it was.
std::string replace_file_atomically(const std::filesystem::path& path, const std::string& bytes);

// Writes a configuration document in file form.  Refuses a document that is
// not a configuration (configuration_problem) or whose text would be larger
// than a configuration file may be.
std::string write_document_file(const std::filesystem::path& path, const ordered_json& document);

struct DocumentRead {
    ordered_json document;  // when ok
    std::string error;  // why not, naming the file
    bool ok() const { return error.empty(); }
};

// Reads a file written by write_document_file, or any configuration file: a
// regular file of at most K_FILE_MAX_BYTES, UTF-8 JSON without a byte-order
// mark, nested at most K_JSON_MAX_DEPTH levels, that is a configuration.
DocumentRead read_document_file(const std::filesystem::path& path);
// The same for bytes in memory; `name` is used in the messages.
DocumentRead parse_document_bytes(const std::string& bytes, const std::string& name);
