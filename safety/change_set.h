// What an operation changed on the box, setting by setting: each setting's
// value before its first change and after its last.  Pure bookkeeping: the
// box model notes every change it takes from a written frame, and an undo
// step is made of the two sides.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

class ChangeSet {
public:
    // A setting ("srcSel", "channels/2/Vol", "channels/2/band/3/gain",
    // "channels/2/input/1/inputGain") went from `before` (null when it was
    // not known) to `after`.
    void note(const std::string& path, const ordered_json& before, const ordered_json& after);
    // The changes of a later operation on top of these.
    void merge(const ChangeSet& later);

    // True when no setting ends with another value than it started with.
    bool empty() const;
    // The settings that end with another value, sorted.
    std::vector<std::string> paths() const;

    // Small configuration documents of the changed settings: their values
    // before (settings not known before are left out of both sides, as there
    // is nothing to go back to) and after.  Channels hold their `id`, places
    // in between hold empty objects.
    ordered_json previous() const;
    ordered_json next() const;

private:
    struct Values {
        ordered_json before;
        ordered_json after;
    };
    std::map<std::string, Values> changes_;
};

// The value at a setting path in a document's context (null when absent).
ordered_json value_at_path(const ordered_json& context, const std::string& path);
// Sets the value at a setting path, making the channel, band and input
// places on the way (as empty objects).
void set_at_path(ordered_json& context, const std::string& path, const ordered_json& value);
// The setting paths of a small document's leaves ("id" left out).
std::vector<std::string> leaf_paths(const ordered_json& context);
