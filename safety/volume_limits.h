// The volume limits of remote control: a ceiling for the master volume, one
// for every output's volume, and the largest single step up.  A change from
// a local client (the local API, the command line through the window) is
// checked against them before any frame of it is queued; the person at the
// window is never limited.  Plain C++ over configuration contexts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

struct VolumeLimits {
    bool on = true;
    double master_ceiling_db = -10.0;  // masterVol may not go above this
    double output_ceiling_db = -6.0;  // no output's Vol may go above this
    double largest_step_db = 6.0;  // no volume may rise by more in one change
};

// What a refused change broke; `path` empty when the change is within the
// limits.
struct LimitRefusal {
    std::string path;  // the setting: "masterVol", "channels/2/Vol"
    std::string limit;  // "master_ceiling_db", "output_ceiling_db", "largest_step_db"
    double value = 0;  // what the change asked for
    double allowed = 0;  // the most it may be
    std::string message;  // for the person: names the setting and the limit
    bool refused() const { return !path.empty(); }
};

// Checks a change: `before` and `after` are configuration contexts as the
// box model holds them (`masterVol`, `channels[i].Vol`), the box before the
// change and as it would be after it.  Only volumes that change are
// checked; a volume may always go down.  A volume not known before the
// change is checked against its ceiling only.  `outputs`: how many channels
// count (the rest of the list is ignored).
LimitRefusal check_volume_change(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after,
                                 const VolumeLimits& limits, int outputs);

// The limits as a JSON object (the keys of VolumeLimits) and back; fields
// missing or of the wrong kind keep their defaults, values are kept inside
// the volume ranges (-100 to 0 dB; a step of 0.5 to 100 dB).
nlohmann::ordered_json limits_json(const VolumeLimits& limits);
VolumeLimits limits_from_json(const nlohmann::ordered_json& j);
