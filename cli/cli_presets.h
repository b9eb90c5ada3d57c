// The command line's door to the operations on presets that take many
// steps (a whole-box backup, keeping a preset before it is stored over, a
// whole-box restore): the control layer's own operations, run to their end
// on the event loop, with a person that never needs to be asked again (the
// command line asked before).
#pragma once

#include <functional>
#include <string>
#include <vector>

class DeviceSession;

namespace cli {

struct PresetsRun {
    bool ok = false;
    std::string path;  // the backup written (whole-box, or of the one preset)
    std::string error;
    double ms = 0;  // how long it took
    std::vector<std::string> notices;  // what the operation said on the way
};

// keep_preset 0: a whole-box backup for `reason`; 1 to 6: preset N kept in
// a backup before it is stored over.
PresetsRun run_preset_backup(DeviceSession* session, int keep_preset, const std::string& reason,
                             const std::function<bool()>& stop);
// Puts every preset of a whole-box backup back, then the live settings.
PresetsRun run_whole_box_restore(DeviceSession* session, const std::string& path, const std::function<bool()>& stop);

// The question before a whole-box backup, in the window's words.
std::string preset_backup_question();

}  // namespace cli
