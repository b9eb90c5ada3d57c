// Undo and redo of the changes made to the box, and the two A/B slots, for
// the main window: steps recorded from the page's requests and from the
// documents of native windows, the keys and page buttons that walk through
// them, and what the page shows of them.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ab_slots.h"
#include "undo_history.h"

class MainWindow;

class UndoAb : public QObject {
    Q_OBJECT
public:
    // Page requests of the same settings closer together than this are one
    // gesture (a slider or marker drag sends one every poll).
    static constexpr int K_GESTURE_GAP_MS = 700;

    // The slot files live in the user data folder.
    explicit UndoAb(MainWindow* window);

    // The box's settings as the program knows them: what it reported and what
    // was sent to it since.
    nlohmann::ordered_json box() const;

    // A request about to be sent: its step, with the previous values taken
    // from the box now.  Nothing when the request sets no setting.
    std::optional<UndoStep> capture(const std::string& request) const;
    // The step of a request that has gone out; a page request joins the
    // newest step when it continues its gesture.
    void record(std::optional<UndoStep> step, bool from_page = true);
    // The requests a native window's document turns into, before they are
    // sent: one step.
    void record_requests(const std::vector<std::string>& requests);
    // A bulk operation (file load, preset recall, restore…) whose backup is
    // at `backup_path`: its undo offers to restore the backup.
    void record_bulk_step(const QString& label, const QString& backup_path);
    // Its operation sent nothing: the step goes, if nothing came after it.
    void withdraw_bulk_step(const QString& backup_path);

    // The page's own requests (undo=1, redo=1, abStore=A, abStore=B,
    // abSwitch=1); true when the reply was one of them.
    bool handle_page_request(const QString& reply);

    void undo();
    void redo();
    void store(AbSlot slot);
    // To the other slot than the live one (A when none is live).
    void switch_slot();
    void switch_to(AbSlot slot);

    // Sends the undo, redo and A/B state to the page.
    void show_on_page();
    // The state the page gets, as JSON text.
    std::string page_state() const;

    UndoHistory& history() { return history_; }
    AbSlots& ab_slots() { return slots_; }

    // Restores a backup through the program's bulk transfer; when unset, the
    // file is read and loaded here.  True when the restore started.
    std::function<bool(const QString& backup_path)> restore_backup;

signals:
    void historyChanged();
    // A switch or undo/redo sequence ended: complete, or the box went away
    // with `sent` of `total` requests written.
    void sequenceEnded(const QString& what, bool complete, int sent, int total);

private:
    // False when nothing could be sent (the step goes back where it was).
    bool send_step_values(const UndoStep& step, bool undoing);
    bool start_requests(const std::vector<std::string>& requests, const QString& what,
                        std::function<void()> on_complete);
    void on_sequence_finished(bool complete, int unsent, int total);
    bool restore_bulk_step(const UndoStep& step);
    CompareOptions compare_options(bool absent_means_default) const;
    bool box_ready(const QString& what);

    MainWindow* window_;
    UndoHistory history_;
    AbSlots slots_;
    std::uint64_t gesture_ = 0;
    std::vector<std::string> last_page_touched_;
    QElapsedTimer last_page_step_;
    // Whole-box bass settings sent since the box last reported them (the
    // mirror keeps no bass).
    nlohmann::ordered_json sent_bass_ = nlohmann::ordered_json::object();

    struct Running {
        QString what;
        int total = 0;
        std::function<void()> on_complete;
    };
    std::vector<Running> running_;
    // The live slot's document, read once per store or switch (the page's
    // "edited" mark is worked out after every change).
    mutable std::optional<nlohmann::ordered_json> live_document_;
    bool edited() const;
};
