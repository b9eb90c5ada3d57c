// The one process-wide mirror of the box's state: what the box last reported
// and what the program last sent.  Everything but device_version is touched
// on the GUI thread only.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

constexpr double MS_TO_CM = 34.3;
constexpr double MS_TO_INCH = MS_TO_CM / 2.54;

struct DeviceStateMirror {
    ordered_json latest_aa_data;  // global state
    ordered_json latest_ab_data;  // per channel state, plus chname
    ordered_json latest_acad_data;  // PEQ bands; empty object until first band reply
    ordered_json latest_ae_data;  // meter document; empty until first meter reply
    ordered_json old_ae_data;  // copy of the first meter document (masterVol)
    ordered_json latest_b0_data;  // auto-EQ spectrum; empty until first segment
    int DelayUnit = 0;  // 0 ms, 1 cm, 2 inch

    // Firmware version text; also read by the version check's worker thread.
    std::string device_version() const;
    void set_device_version(const std::string& v);

    // Back to the state of a fresh process (tests only; the program never
    // clears the mirror).
    void reset_for_tests();

    DeviceStateMirror();

private:
    mutable std::mutex version_lock_;
    std::string device_version_;
};

DeviceStateMirror& mirror();

// The mirror's documents and delay unit as they are now, to be put back
// when a request is encoded only to be checked, or is refused before any of
// its frames is queued.
class MirrorSnapshot {
public:
    MirrorSnapshot();
    void restore() const;

private:
    ordered_json aa_, ab_, acad_, ae_;
    int delay_unit_;
};

// What the program last sent, completed from a frame's own effect (a
// configuration document of settings, as frame_effect gives it): every value
// of a band or filter the frame carries and the group partners it reaches
// are written where the mirror keeps them (channel values in latest_ab_data,
// bands in latest_acad_data once it exists).  Delays and whole-box bass
// settings are not kept in the mirror.
void mirror_take_sent(const ordered_json& settings);

double ms_to_delay_unit(double value_ms, int unit);
double delay_unit_to_ms(double value, int unit);
