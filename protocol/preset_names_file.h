// The preset names file presetsnames.json in the user data directory, as
// the reply decoder keeps it up to date.
#pragma once

#include <string>

// Sets presets[<preset>] = name, keeping every other member.  Failures are
// logged ("Error reading presets file: ...", "Error writing presets file:
// ...") and never thrown.
void store_preset_name(int preset, const std::string& name);

// Replaces `path` with `text` through a temporary file in the same folder,
// so that a failure part-way leaves the old file whole.  Throws
// std::runtime_error (or a filesystem error) on failure.
void write_text_file_atomically(const std::string& path, const std::string& text);
