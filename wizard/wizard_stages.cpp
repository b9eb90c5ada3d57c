/*
 * Splits one configuration document into the smaller documents sent stage by stage. plan_stages()
 * runs first and picks leaders and members; leader_document() needs that plan, and
 * member_document() takes one of its steps at a time, while input_name_document() needs only the
 * source. Each result lists the channels in source order and at the same positions, with fields
 * left out where a stage doesn't set them. The source is never changed, and a missing channel list
 * counts as an empty one.
 */
#include "wizard_stages.h"

using ordered_json = nlohmann::ordered_json;

namespace {

// Returns a pointer into doc, valid only as long as doc is, or null. Each key is checked first
// because operator[] on a const object must not be given a missing key.
const ordered_json* channel_list(const ordered_json& doc)
{
    if (!doc.is_object() || !doc.contains("context") || !doc["context"].is_object())
        return nullptr;
    const ordered_json& ctx = doc["context"];
    if (!ctx.contains("channels") || !ctx["channels"].is_array())
        return nullptr;
    return &ctx["channels"];
}

const ordered_json& channels_of(const ordered_json& doc)
{
    // Static, so the returned reference outlives the call.
    static const ordered_json empty = ordered_json::array();
    const ordered_json* list = channel_list(doc);
    return list ? *list : empty;
}

// Accepts signed and unsigned integers; 3.0 and "3" are both refused.
bool has_int(const ordered_json& ch, const char* key)
{
    return ch.is_object() && ch.contains(key) && ch[key].is_number_integer();
}

// A missing or non-integer group counts as 0, which means ungrouped, as do negative numbers in
// plan_stages().
int group_of(const ordered_json& ch)
{
    return has_int(ch, "group") ? ch["group"].get<int>() : 0;
}

// A channel is addressed by its integer id; an entry without one keeps its
// place in every stage document as an empty object, which sends nothing.
bool addressable(const ordered_json& ch)
{
    return has_int(ch, "id");
}

ordered_json id_only(const ordered_json& ch)
{
    ordered_json out = ordered_json::object();
    if (addressable(ch))
        out["id"] = ch["id"];
    return out;
}

ordered_json with_channels(ordered_json channels)
{
    ordered_json doc;
    doc["context"]["channels"] = std::move(channels);
    return doc;
}

// Compares ids, not positions, so entries sharing a leader's id all count as leaders.
bool is_leader(const ordered_json& ch, const StagePlan& plan)
{
    if (!has_int(ch, "id"))
        return false;
    const int id = ch["id"].get<int>();
    for (const auto& [group, leader] : plan.leaders)
        if (leader == id)
            return true;
    return false;
}

}  // namespace

// The first channel of a group in list order leads it. With ids 1, 2 and 3 all in group 1, the
// leader is 1, members[1] is {2, 3}, and the steps are position 1 of 2 for id 2 and position 2 of
// 2 for id 3.
StagePlan plan_stages(const ordered_json& doc)
{
    StagePlan plan;
    plan.has_channel_list = channel_list(doc) != nullptr;
    for (const auto& ch : channels_of(doc)) {
        if (!addressable(ch))
            ++plan.skipped_channels;
        if (addressable(ch) && (ch.contains("input") || ch.contains("chname")))
            ++plan.stage2_channels;
        const int group = group_of(ch);
        if (group > 0 && has_int(ch, "id") && !plan.leaders.count(group))
            plan.leaders[group] = ch["id"].get<int>();
    }
    // A second pass, so members are sorted out against the complete set of leaders.
    for (const auto& ch : channels_of(doc)) {
        const int group = group_of(ch);
        if (group <= 0 || !has_int(ch, "id") || is_leader(ch, plan))
            continue;
        plan.members[group].push_back(ch["id"].get<int>());
    }
    for (const auto& [group, ids] : plan.members) {
        const int of = static_cast<int>(ids.size());
        for (int k = 0; k < of; ++k)
            plan.member_steps.push_back({group, k + 1, of, ids[k]});
    }
    return plan;
}

ordered_json leader_document(const ordered_json& doc, const StagePlan& plan)
{
    ordered_json channels = ordered_json::array();
    for (const auto& ch : channels_of(doc)) {
        if (is_leader(ch, plan)) {
            channels.push_back(ch);
            continue;
        }
        // Channels that don't lead are explicitly set to group 0 and driver 0, so they stay
        // ungrouped until their own stage 3 step.
        ordered_json out = id_only(ch);
        if (addressable(ch)) {
            out["group"] = 0;
            out["driver"] = 0;
        }
        channels.push_back(out);
    }
    ordered_json result = with_channels(std::move(channels));
    static const char* const flags[] = {"xovWooferEnable", "xovTweeterEnable", "xovMidRangeEnable",
                                        "xovMidRangeHPEnable", "xovMidRangeLPEnable"};
    if (doc.is_object() && doc.contains("context") && doc["context"].is_object()) {
        const ordered_json& ctx = doc["context"];
        // Crossover flags travel with the leaders only, and one absent from the source is left
        // out, not sent as false.
        for (const char* flag : flags)
            if (ctx.contains(flag))
                result["context"][flag] = ctx[flag];
    }
    return result;
}

ordered_json input_name_document(const ordered_json& doc)
{
    ordered_json channels = ordered_json::array();
    for (const auto& ch : channels_of(doc)) {
        ordered_json out = id_only(ch);
        if (addressable(ch) && ch.contains("input"))
            out["input"] = ch["input"];
        if (addressable(ch) && ch.contains("chname"))
            out["chname"] = ch["chname"];
        channels.push_back(out);
    }
    return with_channels(std::move(channels));
}

// Only the channel with the step's id gets driver and group; the others carry just their id. A
// member without a driver is sent with 0.
ordered_json member_document(const ordered_json& doc, const MemberStep& step)
{
    ordered_json channels = ordered_json::array();
    for (const auto& ch : channels_of(doc)) {
        ordered_json out = id_only(ch);
        if (has_int(ch, "id") && ch["id"].get<int>() == step.id) {
            out["driver"] = ch.contains("driver") ? ch["driver"] : ordered_json(0);
            out["group"] = step.group;
        }
        channels.push_back(out);
    }
    return with_channels(std::move(channels));
}

int stage_percent(int completed, int total)
{
    if (total == 0)
        return 0;
    // The cast comes before the division, as integers would give 0 until the end: 2 of 3 gives 66.
    return static_cast<int>(static_cast<double>(completed) / total * 100);
}
