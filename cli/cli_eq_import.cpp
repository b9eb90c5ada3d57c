#include "cli_eq_import.h"

#include <exception>

#include "document.h"
#include "eq_document.h"
#include "eq_import_preview.h"
#include "filter_list.h"

using nlohmann::ordered_json;

namespace cli {

namespace {

int bands_with_settings(const ordered_json& bands)
{
    int n = 0;
    for (const ordered_json& b : bands)
        n += b.is_object() && !(b.size() == 1 && b.contains("enable"));
    return n;
}

}  // namespace

EqImportPlan plan_eq_import(const std::string& bytes, int output)
{
    EqImportPlan plan;
    if (!looks_like_json(bytes)) {
        plan.kind = "filter list";
        const FilterListImport list = import_filter_list(bytes);
        if (!list.ok()) {
            plan.error = list.error + "; an EQ file is a configuration file (JSON) or a filter list";
            return plan;
        }
        plan.refused = refusal_lines(list);
        plan.notes = list.notes;
        plan.taken = list.taken;
        plan.bands = list.bands;
        if (!list.sendable())
            plan.error = "no filter of the list can be taken";
        return plan;
    }
    plan.kind = "configuration file";
    EqChannelChoices choices;
    try {
        choices = eq_channel_choices(parse_json_bounded(bytes, K_FILE_MAX_BYTES));
    } catch (const std::exception& e) {
        plan.error = json_error_reason(e, bytes);
        return plan;
    }
    const ordered_json* chosen = nullptr;
    std::string listed;
    for (const EqChannelChoice& c : choices.choices) {
        if (c.preview.empty())
            continue;
        const ordered_json& entry = c.preview[0];
        listed += (listed.empty() ? "" : ", ") + c.label;
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_number_integer() && id->get<long long>() == output - 1)
            chosen = &entry;
    }
    if (!chosen) {
        int with_bands = 0;
        for (const EqChannelChoice& c : choices.choices)
            if (!c.preview.empty() && c.preview[0].contains("band") && !c.preview[0]["band"].empty()) {
                ++with_bands;
                chosen = &c.preview[0];
            }
        if (with_bands != 1) {
            plan.error = listed.empty() ? std::string("the file holds no channel with EQ bands")
                                        : "the file holds no channel for OUT " + std::to_string(output) +
                                            " and more than one other (" + listed + ")";
            return plan;
        }
    }
    plan.bands = chosen->value("band", ordered_json::array());
    if (!plan.bands.is_array())
        plan.bands = ordered_json::array();
    if (plan.bands.size() > 8) {
        plan.notes.push_back("the file has " + std::to_string(plan.bands.size()) +
                             " bands; the output has 8 (the rest are left out)");
        plan.bands.erase(plan.bands.begin() + 8, plan.bands.end());
    }
    plan.taken = bands_with_settings(plan.bands);
    if (plan.bands.empty())
        plan.error = "the file's channel has no EQ bands";
    return plan;
}

ordered_json eq_import_document(const EqImportPlan& plan, int output, int outputs)
{
    ordered_json doc = make_document();
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < outputs; ++c)
        channels.push_back(c == output - 1 ? ordered_json{{"id", c}, {"band", plan.bands}} : ordered_json::object());
    doc["context"]["channels"] = channels;
    return doc;
}

ordered_json with_output_bands(ordered_json box, int output, const ordered_json& bands)
{
    if (!box.is_object() || !box.contains("context") || !box["context"].contains("channels"))
        return box;
    ordered_json& channels = box["context"]["channels"];
    if (!channels.is_array() || int(channels.size()) < output)
        return box;
    ordered_json& ch = channels[std::size_t(output - 1)];
    if (!ch.contains("band") || !ch["band"].is_array())
        ch["band"] = ordered_json::array();
    for (std::size_t i = 0; i < bands.size(); ++i) {
        while (ch["band"].size() <= i)
            ch["band"].push_back(ordered_json::object());
        if (!bands[i].is_object())
            continue;
        for (auto it = bands[i].begin(); it != bands[i].end(); ++it)
            ch["band"][i][it.key()] = it.value();
    }
    return box;
}

}  // namespace cli
