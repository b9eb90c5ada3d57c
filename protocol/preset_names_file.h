// The preset names file presetsnames.json in the user data directory, as
// the reply decoder keeps it up to date.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The names file holds six names; anything larger is not read.
constexpr std::size_t K_PRESET_NAMES_MAX_BYTES = std::size_t(1) << 20;

// Copies of broken names files kept beside the file; the oldest go first.
constexpr std::size_t K_BROKEN_NAMES_COPIES_KEPT = 10;

// Sets presets[<preset>] = name, keeping the file's other members.  A broken
// file (not JSON, not an object) is kept as a copy beside it
// (keep_broken_names_copy) and then written anew with the name; a file that
// is not a regular file or is too large is left as it is, and so is a broken
// file of which no copy could be kept.  Failures are logged ("Error reading
// presets file: ...", "Error writing presets file: ...") and never thrown.
void store_preset_name(int preset, const std::string& name);

// presetsnames.json as read before it is rewritten.
struct PresetNamesOnDisk {
    enum class State { Missing, Usable, Broken, Unusable };
    State state = State::Missing;
    nlohmann::ordered_json root;  // the file's object; {"presets": {}} when missing or broken
    std::size_t size = 0;  // bytes read
    std::string bytes;  // the whole file when it is Broken
    std::string error;  // why it cannot be used
};
// A missing or empty file is Missing.  A regular file within
// K_PRESET_NAMES_MAX_BYTES that is not JSON within the depth limit or does
// not hold an object is Broken: it may be replaced once a copy of it is
// kept.  A file that is not a regular file, is above the limit or cannot be
// read is Unusable and must not be overwritten.
PresetNamesOnDisk read_preset_names_for_rewrite(const std::filesystem::path& path);

// Writes `bytes` (a broken names file as read) beside `path` as
// "<file name>.broken-<YYYYMMDD-HHMMSS>" of the local time `when` (with
// "-2", "-3" ... when that name is taken), then removes the oldest such
// copies beyond K_BROKEN_NAMES_COPIES_KEPT.  Returns the copy's path.
// Throws std::runtime_error (or a filesystem error) when no copy could be
// written; no older copy is removed then.
std::string keep_broken_names_copy(const std::filesystem::path& path, const std::string& bytes,
                                   std::time_t when = std::time(nullptr));

// The text that replaces the file: `root` indented by 4 with the names of
// `presets` one per line, characters outside ASCII as they are.  Every other
// value (members from elsewhere) is written compact on its member's line,
// so a rewrite never grows it by re-indenting.  Should the text still be
// above K_PRESET_NAMES_MAX_BYTES, only the names are written and the other
// members are listed in `dropped`.
struct PresetNamesText {
    std::string text;
    std::vector<std::string> dropped;
};
PresetNamesText preset_names_file_text(const nlohmann::ordered_json& root);

// The log line for dropped members, the first few named.
std::string dropped_members_line(const std::string& path, const std::vector<std::string>& dropped);

// Replaces `path` with `text` through a temporary file in the same folder,
// so that a failure part-way leaves the old file whole.  Throws
// std::runtime_error (or a filesystem error) on failure.
void write_text_file_atomically(const std::string& path, const std::string& text);
