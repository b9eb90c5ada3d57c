// What a frame written to the box does to the box's settings, read from the
// frame's own bytes: the settings it sets, on the target channel and on every
// channel of its group mask, in the form the reply decoder reports them.  The
// device session applies it to its box model once the frame is on the wire,
// so the model holds what the box holds without asking the box again.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"

using ordered_json = nlohmann::ordered_json;

struct FrameEffect {
    // A small configuration document: `context` with the whole-box keys the
    // frame sets and `channels` holding, at each channel's place, the keys set
    // there (empty objects and null bands in between change nothing).  Null
    // when the frame sets no setting.
    ordered_json settings;
    // The box's settings change in a way the frame does not spell out (a
    // preset recall, a factory reset, a bulk load packet): what the program
    // holds is unknown until the box is read again.
    bool unknown_after = false;
    // A preset renamed: its number and the name as the box reports it ("3.Night").
    std::optional<std::pair<int, std::string>> preset_name;
    // A channel moved into a group by a group or driver frame; the box gives
    // it the group's shared settings (volume, mute, bands, filters, EQ bypass).
    std::optional<std::pair<int, int>> joined_group;  // channel, group

    bool empty() const { return settings.is_null() && !unknown_after && !preset_name && !joined_group; }
};

// The effect of one 65-byte output frame.  `delay_unit` is the unit the
// settings hold delays in (0 ms, 1 cm, 2 inch); a delay frame in another unit
// is converted.  Read requests, meter polls, all-zero frames and frames that
// set nothing the configuration holds give an empty effect; so does a frame
// whose fields the box would refuse (a channel of 8 or more).
FrameEffect frame_effect(const Frame& frame, int delay_unit);

// The settings a group shares: what a channel joining the group takes over.
const std::vector<std::string>& group_shared_keys();
