// What the box holds, as far as the program knows: the one answer to that
// question in the program.  Fed by the box's replies (a whole state read
// answers everything) and by every frame once it is on the wire (the frame's
// own bytes say what it set, group partners included).  Saves, dumps,
// backups, A/B slots, undo steps, previews and every face read it.
//
// What is only on a screen (a change still waiting in the page or the queue,
// a change refused, a file shown while the box is away) is never in here.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "change_set.h"
#include "frame_effect.h"

class BoxModel {
public:
    BoxModel();

    // A decoded reply of the box (`cmd` is its command code) merged in.
    // Meter and spectrum replies hold no settings and are left out.
    void take_report(int cmd, const ordered_json& document);
    // A frame has reached the box: its effect is applied; each setting it
    // changed is noted in `changes` when given.
    void take_written(const FrameEffect& effect, ChangeSet* changes = nullptr);

    // A whole state read was put on the link / answered to its last reply.
    void whole_read_started();
    void whole_read_done();
    // The box went away, or something it did is not known (a preset
    // recall, a factory reset, a bulk load): the settings held may be out
    // of date until the next whole read has been answered.
    void forget();
    // True when a whole read has been answered and nothing unknown has
    // happened since: the settings held are the box's.
    bool current() const { return current_; }

    // 0 until the box has reported its global state; 1 VANTA, 2 ISTRA.
    int model_id() const { return model_id_; }
    void set_model_id(int id) { model_id_ = id; }
    int output_count() const { return model_id_ == 2 ? 4 : 8; }
    const std::string& firmware_version() const { return firmware_; }
    const std::map<int, std::string>& preset_names() const { return preset_names_; }

    // Everything reported and written, merged (delays in milliseconds).
    const ordered_json& settings() const { return settings_; }
    // True when the box has reported everything a saved file must hold, for
    // the outputs the box has.
    bool has_settings() const;
    // The whole configuration in the form and key order of the page's save,
    // with as many channels as the box has outputs; delays in `delay_unit`
    // (0 ms, 1 cm, 2 inch), which the document names.  Settings not reported
    // are left out.
    ordered_json document(int delay_unit) const;
    // The value of one setting ("channels/2/Vol"), null when not known;
    // delays in milliseconds.
    ordered_json value(const std::string& path) const;

private:
    void set_value(const std::string& path, const ordered_json& value, ChangeSet* changes);
    void join_group(int channel, int group, ChangeSet* changes);

    ordered_json settings_;  // the merged context; channel delays in ms
    std::map<int, std::string> preset_names_;
    std::string firmware_;
    int model_id_ = 0;
    bool whole_read_open_ = false;
    bool current_ = false;
};
