#include "whole_box.h"

#include <set>

#include "document_file.h"

namespace {

// Names longer than the box keeps are refused, not cut.
constexpr std::size_t K_PRESET_NAME_MAX_BYTES = 64;

WholeBoxPresets read_presets(const ordered_json& document);

}  // namespace

ordered_json whole_box_document(const ordered_json& live, const std::vector<PresetContent>& presets)
{
    ordered_json out = ordered_json::object();
    out["context"] = live.is_object() && live.contains("context") ? live["context"] : ordered_json::object();
    ordered_json list = ordered_json::array();
    for (const PresetContent& p : presets) {
        ordered_json entry = ordered_json::object();
        entry["index"] = p.index;
        entry["name"] = p.name;
        entry["context"] =
            p.document.is_object() && p.document.contains("context") ? p.document["context"] : ordered_json::object();
        list.push_back(std::move(entry));
    }
    out["presets"] = std::move(list);
    return out;
}

bool holds_presets(const ordered_json& document)
{
    return document.is_object() && document.contains("presets");
}

WholeBoxPresets presets_of(const ordered_json& document)
{
    WholeBoxPresets r = read_presets(document);
    if (!r.ok())
        r.presets.clear();  // refused whole
    return r;
}

namespace {

WholeBoxPresets read_presets(const ordered_json& document)
{
    WholeBoxPresets r;
    if (!holds_presets(document))
        return r;
    const ordered_json& list = document["presets"];
    if (!list.is_array() || list.empty() || list.size() > K_BOX_PRESETS) {
        r.error = "its \"presets\" is not a list of one to six presets";
        return r;
    }
    std::set<int> seen;
    for (const ordered_json& entry : list) {
        if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_integer()) {
            r.error = "a preset has no number";
            return r;
        }
        const long long index = entry["index"].get<long long>();
        const std::string which = "preset " + std::to_string(index);
        if (index < 1 || index > K_BOX_PRESETS) {
            r.error = "a preset number is not 1 to 6 (" + std::to_string(index) + ")";
            return r;
        }
        if (!seen.insert(int(index)).second) {
            r.error = which + " is there twice";
            return r;
        }
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() || name->get<std::string>().size() > K_PRESET_NAME_MAX_BYTES) {
            r.error = which + " has no usable name";
            return r;
        }
        const auto ctx = entry.find("context");
        if (ctx == entry.end()) {
            r.error = which + " has no settings";
            return r;
        }
        PresetContent p;
        p.index = int(index);
        p.name = name->get<std::string>();
        p.document = ordered_json{{"context", *ctx}};
        const std::string problem = configuration_problem(p.document);
        if (!problem.empty()) {
            r.error = which + " cannot be used: " + problem;
            return r;
        }
        r.presets.push_back(std::move(p));
    }
    return r;
}

}  // namespace

std::string preset_name_proper(int index, const std::string& shown)
{
    const std::string prefix = std::to_string(index) + ".";
    if (shown.compare(0, prefix.size(), prefix) == 0)
        return shown.substr(prefix.size());
    return shown;
}
