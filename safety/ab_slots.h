// Two slots, A and B, each holding a whole configuration as a file in the
// user data folder (AB/slot-a.json, AB/slot-b.json), so they survive a
// restart.  A switch is the difference between the box and the other slot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "document_compare.h"
#include "document_file.h"

enum class AbSlot { A, B };

const char* ab_slot_name(AbSlot slot);  // "A", "B"

// Where and when a slot was stored, kept in the slot's file beside the
// configuration (the root key "slot"; readers of configuration files look
// at "context" only).
struct SlotInfo {
    std::string model;  // "VANTA", "ISTRA"
    std::string firmware;  // as the box reported it
    std::string stored;  // local time, "2026-12-17 14:05:09"
    std::string session;  // the program run that stored it
};

struct AbSwitch {
    bool ok = false;
    std::string error;  // why not: empty slot, unreadable file, documents not comparable
    DocumentDiff diff;  // box → slot
    std::vector<std::string> requests;  // what to send, in order (empty when nothing differs)
};

class AbSlots {
public:
    explicit AbSlots(std::filesystem::path user_data_dir);

    std::filesystem::path file_of(AbSlot slot) const;

    // "Store as A": writes the box's whole configuration into the slot and
    // makes it the live one.  Empty on success, else the reason.
    std::string store(AbSlot slot, const ordered_json& box_document, const SlotInfo& info = {});
    // What the slot's file says of where and when it was stored; nothing for
    // an empty slot or a file without it.
    std::optional<SlotInfo> info(AbSlot slot) const;

    bool has(AbSlot slot) const;
    // The slot's configuration, read with the checks of a configuration file.
    DocumentRead read(AbSlot slot) const;

    // The slot last stored or switched to, if any (kept while the program runs).
    std::optional<AbSlot> live() const { return live_; }
    // The other slot than the live one (A when none is live).
    AbSlot other() const;

    // What a switch from the box's present state to `slot` sends.  Does not
    // change the live slot: call switched() once the requests have gone out.
    AbSwitch prepare_switch(AbSlot slot, const ordered_json& box_document, const CompareOptions& options = {}) const;
    void switched(AbSlot slot) { live_ = slot; }

    // True when the box no longer holds what the live slot holds (edited
    // since the store or switch).  False when no slot is live.
    bool edited_since(const ordered_json& box_document, const CompareOptions& options = {}) const;

private:
    std::filesystem::path folder_;
    std::optional<AbSlot> live_;
};
