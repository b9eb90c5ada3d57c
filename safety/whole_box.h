// A whole-box backup: the live settings and the six presets with their
// names, in one file.
//
// The file is a configuration document like every backup (its `context` is
// the live settings, so everything that reads a backup or a configuration
// file takes it as one and loads the live settings) with one more member
// beside `context`:
//
//   "presets": [ {"index": 1, "name": "Default", "context": {...}}, ... ]
//
// `index` is the preset's number (1 to 6), `name` the name proper as the
// box keeps it (without the "1." the program puts in front when it shows
// it), `context` the preset's settings in the form of a configuration
// document's `context`.  A backup of one preset (kept before the preset is
// stored over) lists just that one.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

struct PresetContent {
    int index = 0;  // 1 to 6
    std::string name;  // the name proper
    ordered_json document;  // {"context": {...}}
};

constexpr int K_BOX_PRESETS = 6;

// The whole-box backup of `live` (a configuration document) and `presets`.
ordered_json whole_box_document(const ordered_json& live, const std::vector<PresetContent>& presets);

struct WholeBoxPresets {
    std::vector<PresetContent> presets;  // in the file's order; empty for a plain backup
    std::string error;  // why the presets cannot be used (nothing of them is)
    bool ok() const { return error.empty(); }
};
// The presets a backup holds.  A plain backup holds none; a "presets" member
// that is not a list of distinct presets 1 to 6, each with a name and a
// configuration the box can load, is refused whole.
WholeBoxPresets presets_of(const ordered_json& document);
bool holds_presets(const ordered_json& document);

// "2.Music" -> "Music" for preset 2; a name without its number stays whole.
std::string preset_name_proper(int index, const std::string& shown);
