// Comparing two configuration documents as the box would receive them, and
// the request strings that take the box from the first to the second.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// One setting of the box, where it sits in a configuration document.
struct SettingId {
    int channel = -1;  // output channel counted from 0; -1 for the whole box
    int index = -1;  // band (0..7) for band keys, input (0..3) for inputGain
    std::string key;  // the document's key: "Vol", "gain", "inputGain", "masterVol"
    bool operator==(const SettingId& o) const { return channel == o.channel && index == o.index && key == o.key; }
    bool operator<(const SettingId& o) const;
};

struct SettingChange {
    SettingId id;
    std::string label;  // "gain band 2", "input 1 gain", "Vol", "master volume"
    ordered_json from;  // the value in the first document (or the default the box takes)
    ordered_json to;  // the value in the second document (or the default)
    bool from_default = false;  // the key is absent from the first document
    bool to_default = false;  // the key is absent from the second document
};

// The changes of one channel ("OUT 3"), or of the whole box ("General").
struct ChannelChanges {
    int channel = -1;
    std::string title;
    std::vector<SettingChange> changes;
};

struct CompareOptions {
    // Output channels the box has (8 on the VANTA, 4 on the ISTRA); settings
    // of channels beyond are neither shown nor sent.
    int output_channels = 8;
    // What a key absent from the second document means.  A bulk load (a
    // file, a backup, a slot) gives it the default the load packs; a small
    // document (an undo step) leaves the box's setting as it is.
    bool absent_means_default = true;
    // The unit Delay values are read in: -1 for each document's own
    // DelayUnit (the box's last report when it names none); 0, 1 or 2 to read
    // both in that unit, as json_to_binary_bulk reads a file (it ignores the
    // file's DelayUnit).
    int delay_unit = -1;
};

struct DocumentDiff {
    bool ok = false;
    std::string error;  // why the documents could not be compared
    std::vector<ChannelChanges> groups;  // the whole box first, then channels in order
    int delay_unit = -1;  // CompareOptions::delay_unit the diff was made with
    // The units the Delay values of each side are written in (0 ms, 1 cm,
    // 2 inch), as the diff read them.
    int from_delay_unit = 0;
    int to_delay_unit = 0;
    bool absent_means_default = true;  // CompareOptions::absent_means_default likewise
    std::size_t count() const;
    bool empty() const { return count() == 0; }
};

// Every setting whose wire code differs between the two documents, grouped
// by channel; settings that encode alike are equal (-10 and -10.04 are the
// same volume code).  A document that the bulk load would refuse makes the
// result not ok, with the load's reason.  Never throws.
DocumentDiff compare_documents(const ordered_json& from, const ordered_json& to, const CompareOptions& options = {});

// Request strings (the page's grammar, one parse_data call each) that take a
// box holding `from` to `to`, in sending order: channel drivers and groups
// first, then the other settings, the whole box last.  A band or a filter is
// one string holding all its values, so it becomes one frame; names are
// percent-encoded.  Delays are written in the delay unit of `from` (the
// box's).  Empty when the diff is not ok.
std::vector<std::string> difference_requests(const DocumentDiff& diff, const ordered_json& from,
                                             const ordered_json& to);

// The document with every channel's Delay converted into `unit` (0 ms,
// 1 cm, 2 inch) from the document's own DelayUnit, and DelayUnit set to
// `unit`.  A backup or slot written while the box showed centimetres is
// loaded this way while it shows milliseconds, so that the bulk load (which
// reads delays in the box's unit) sets the delays the document means.
ordered_json with_delays_in_unit(const ordered_json& doc, int unit);

// A setting's value as the user reads it: "-3.5 dB", "1000 Hz", "on",
// "180°", "LR -24dB/Oct", "Peak", "Optical", "2.5 ms" (a Delay in
// `delay_unit`).  A value of a kind the setting does not take is shown as
// it stands.
std::string value_in_words(const SettingId& id, const ordered_json& value, int delay_unit);

// The two sides of a change in words, "(default)" added where the document
// leaves the setting out.
std::string from_in_words(const DocumentDiff& diff, const SettingChange& change);
std::string to_in_words(const DocumentDiff& diff, const SettingChange& change);

// Text lines of a diff for a preview or a log: "OUT 3: frequency band 2
// 100 Hz → 120 Hz".
std::vector<std::string> describe_diff(const DocumentDiff& diff, std::size_t max_lines = 0);

// The value of a setting in a document, or null when it is absent.
ordered_json setting_value(const ordered_json& doc, const SettingId& id);
