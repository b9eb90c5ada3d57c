// The preset names file presetsnames.json in the user data directory, as
// the reply decoder keeps it up to date.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The names file holds six names; anything larger is not read.
constexpr std::size_t K_PRESET_NAMES_MAX_BYTES = std::size_t(1) << 20;

// Sets presets[<preset>] = name, keeping the file's other members.  A file
// that cannot be used (not a regular file, too large, not JSON, not an
// object) is left as it is.  Failures are logged ("Error reading presets
// file: ...", "Error writing presets file: ...") and never thrown.
void store_preset_name(int preset, const std::string& name);

// presetsnames.json as read before it is rewritten.
struct PresetNamesOnDisk {
    enum class State { Missing, Usable, Unusable };
    State state = State::Missing;
    nlohmann::ordered_json root;  // the file's object; {"presets": {}} when missing
    std::size_t size = 0;  // bytes read
    std::string error;  // why it cannot be used
};
// A missing or empty file is Missing; a file that is not a regular file,
// is above K_PRESET_NAMES_MAX_BYTES, is not JSON within the depth limit or
// does not hold an object is Unusable and must not be overwritten.
PresetNamesOnDisk read_preset_names_for_rewrite(const std::filesystem::path& path);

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
