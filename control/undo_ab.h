// Undo and redo of what reached the box, and the two A/B slots.  Steps are
// made from what the box model took from each operation's frames, so an
// undo sends back exactly the settings the box changed, group partners
// included; every undo, redo and switch is read back from the model, not
// from a page.  No widgets: the window binds its keys and buttons to these.
#pragma once

#include <deque>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ab_slots.h"
#include "change_set.h"
#include "device_session.h"
#include "undo_history.h"

class Person;

class UndoAb : public QObject {
    Q_OBJECT
public:
    // Changes of the same settings closer together than this are one
    // gesture (a slider or marker drag sends one every poll).
    static constexpr int K_GESTURE_GAP_MS = 700;

    UndoAb(DeviceSession* session, Person* person, const std::filesystem::path& data_dir, QObject* parent = nullptr);

    // What an operation changed on the box: one step.  `gesture`: a change
    // from a control that may continue (a drag); such steps on the same
    // settings join.  Empty changes make no step.
    void record_changes(const ChangeSet& changes, bool gesture, const std::string& label = {});
    // A bulk operation (file load, preset recall, restore...) whose backup is
    // at `backup_path`: its undo offers to restore the backup.
    void record_bulk_step(const QString& label, const QString& backup_path);

    void undo();
    void redo();
    // The origin undo and redo jobs carry: Origin::Undo, or a local
    // client's origin for the length of its call (its limits then apply).
    Origin face = Origin::Undo;
    // Why the latest undo or redo was refused by the limits of local
    // clients (empty when it was not).
    LimitRefusal last_refusal;
    void store(AbSlot slot);
    // To the other slot than the live one (A when none is live).
    void switch_slot();
    void switch_to(AbSlot slot);

    // The state the page shows, as JSON text.
    std::string page_state() const;
    bool busy() const { return busy_job_ != 0; }

    UndoHistory& history() { return history_; }
    AbSlots& ab_slots() { return slots_; }

    // Restores a backup (the control layer's operation); true when it started.
    std::function<bool(const QString& backup_path)> restore_backup;

signals:
    void historyChanged();
    // An undo, redo or switch has ended: complete, or the box went away
    // with `sent` of `total` requests written.
    void sequenceEnded(const QString& what, bool complete, int sent, int total);

private:
    bool send_values(const ordered_json& values, const QString& what, std::function<void(const JobResult&)> then);
    void on_job_finished(const JobResult& result);
    bool restore_bulk_step(const UndoStep& step);
    CompareOptions compare_options(bool absent_means_default) const;
    bool box_ready(const QString& what);
    bool edited() const;
    ordered_json box() const;

    DeviceSession* session_;
    Person* person_;
    UndoHistory history_;
    AbSlots slots_;
    std::uint64_t gesture_ = 0;
    std::vector<std::string> last_touched_;
    QElapsedTimer last_step_;
    unsigned long long busy_job_ = 0;
    std::function<void(const JobResult&)> on_busy_done_;
    QString busy_what_;
    // Undo (true) and redo (false) presses made while a step was being sent.
    std::deque<bool> waiting_;
    static constexpr std::size_t K_WAITING_MAX = 50;
    // The live slot's document and each slot's info, read once per store or
    // switch.
    mutable std::optional<nlohmann::ordered_json> live_document_;
    mutable std::optional<std::optional<SlotInfo>> info_[2];
    const std::optional<SlotInfo>& slot_info(AbSlot slot) const;
};
