// The three stage documents of applying a configuration to the box:
// group leaders in full, then every channel's input mix and name, then the
// remaining group members one at a time.  Plain data, no widgets, no timers.
#pragma once

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

// One group member to join in stage 3, in sending order.
struct MemberStep {
    int group = 0;  // group number
    int position = 0;  // 1-based position among the group's members
    int of = 0;  // number of members of the group
    int id = 0;  // channel id
};

struct StagePlan {
    std::map<int, int> leaders;  // group -> leader's id
    std::map<int, std::vector<int>> members;  // group -> member ids in list order
    std::vector<MemberStep> member_steps;  // ascending group, then list order
    int stage2_channels = 0;  // channels with "input" or "chname"
    int skipped_channels = 0;  // entries without an integer id
    bool has_channel_list = false;  // context.channels is a list

    int total() const
    {
        return static_cast<int>(leaders.size()) + stage2_channels + static_cast<int>(member_steps.size());
    }
};

// Finds leaders, members and stage-2 channels of a document's channels.
// Entries that are not objects, or lack an integer id, take no part: they
// are never leaders or members and appear as {} in every stage document.
StagePlan plan_stages(const nlohmann::ordered_json& doc);

nlohmann::ordered_json leader_document(const nlohmann::ordered_json& doc, const StagePlan& plan);
nlohmann::ordered_json input_name_document(const nlohmann::ordered_json& doc);
nlohmann::ordered_json member_document(const nlohmann::ordered_json& doc, const MemberStep& step);

// completed / total * 100 in floating point, truncated; 0 when total is 0.
int stage_percent(int completed, int total);
