// The preset names file presetsnames.json: one object whose member `presets`
// maps "1".."6" to display names such as "3.Bass Boost".
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// "1".."6" mapped to "{n}.Preset".
nlohmann::ordered_json default_preset_names();

struct PresetNamesRead {
    bool ok = false;
    nlohmann::ordered_json presets;  // empty object when the file has none
    QString error;  // why it could not be read
};

// Reads the `presets` object of an existing file (UTF-8 JSON).  A file that
// is not a JSON object, or whose `presets` is not an object, is an error;
// so is anything but a regular file of at most K_PRESET_NAMES_MAX_BYTES.
PresetNamesRead read_preset_names_file(const QString& path);

// Replaces `presets` in the file with `names` and keeps the file's other
// members (written compact, preset_names_file.h); a missing or empty file
// becomes {"presets": names}.  A broken file (not JSON, not an object) is
// kept as a copy beside it and written anew; a file that is not a regular
// file or is too large is left as it is and the write fails.  Written atomically,
// indented by 4 spaces, non-ASCII characters as they are.  Returns an empty
// text on success, else the reason.
QString write_preset_names_file(const QString& path, const nlohmann::ordered_json& names);
