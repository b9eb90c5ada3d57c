// The steps that undo and redo walk through: each a small configuration
// document of the values before a change and one of the values after it.
// Pure bookkeeping; the caller sends what an undo or redo returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

struct UndoStep {
    std::string label;  // "OUT 3 gain band 2"
    ordered_json previous;  // the touched settings as they were (from the mirror)
    ordered_json next;  // the same settings as the change set them
    // One drag, one typed value, one grouped change: steps of the same
    // gesture on the same settings become one.  0: a gesture of its own.
    std::uint64_t gesture = 0;
    // A bulk operation (file load, preset recall, restore…): its undo means
    // restoring this backup rather than sending `previous`.
    std::optional<std::string> backup_path;
    bool is_bulk() const { return backup_path.has_value(); }
};

// The settings a small document touches, as paths ("channels/2/band/1/gain",
// "masterVol"), sorted.
std::vector<std::string> touched_settings(const ordered_json& doc);

// `base` with every setting of `over` written over it.
ordered_json overlay_documents(const ordered_json& base, const ordered_json& over);

// A label for a small document: "OUT 3 gain band 2", "master volume",
// "OUT 1 Vol and 2 more"; the same settings on several outputs (what one
// grouped frame changes) name them all: "OUT 1 + OUT 2 volume".
std::string step_label(const ordered_json& next);
// The controls a document touches: a band's values count as the band
// ("channels/0/band/2"), everything else as its own setting path.
std::vector<std::string> touched_controls(const ordered_json& doc);
// The label of settings paths (sorted) without the group rule.
std::string one_channel_label(const std::vector<std::string>& touched);

class UndoHistory {
public:
    static constexpr std::size_t K_DEFAULT_DEPTH = 200;
    explicit UndoHistory(std::size_t depth = K_DEFAULT_DEPTH);

    // Adds a step and drops the redo steps.  A step of the same non-zero
    // gesture as the newest step, touching the same settings, joins it: the
    // newest step keeps its `previous` and takes the new `next`.  A step
    // whose documents touch nothing is ignored.  Returns true when it joined.
    bool record(UndoStep step);

    bool can_undo() const { return !done_.empty(); }
    bool can_redo() const { return !undone_.empty(); }
    // The label of what the next undo / redo would revert / repeat, empty
    // when there is none ("Undo: " + undo_label() on the page).
    std::string undo_label() const;
    std::string redo_label() const;

    // Moves the newest step to the redo list and returns it; the caller
    // sends its `previous` (or offers its backup).  Nothing when empty.
    std::optional<UndoStep> undo();
    // Moves the newest undone step back and returns it; the caller sends
    // its `next`.
    std::optional<UndoStep> redo();

    // Takes back the newest step when it is the bulk step of `backup_path`
    // and nothing has been recorded, undone or redone since: its operation
    // sent nothing.  The redo steps and the oldest step that recording it
    // dropped come back.  True when it was taken back.
    bool withdraw_bulk(const std::string& backup_path);

    // Ends the current gesture: the next step never joins the newest one.
    void close_gesture() { joinable_ = false; }
    void clear();

    std::size_t size() const { return done_.size(); }
    std::size_t redo_size() const { return undone_.size(); }
    std::size_t depth() const { return depth_; }

private:
    std::size_t depth_;
    std::deque<UndoStep> done_;
    std::vector<UndoStep> undone_;
    bool joinable_ = false;
    // What the newest bulk step's recording dropped, while it can still be
    // withdrawn.
    struct Dropped {
        std::vector<UndoStep> redo;
        std::optional<UndoStep> oldest;
        bool joinable = false;
    };
    std::optional<Dropped> dropped_;
};
