// The operations on the box, written once for every face (window, command
// line, local clients, tests): each runs one way, check -> back up -> one
// job -> one undo step -> result, and talks to the person only through
// Person.  Nothing here waits: an operation goes on when its job has
// finished and ends with its `Done` callback.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_session.h"
#include "undo_ab.h"
#include "whole_box.h"

class Person;

// How an operation ended.
struct Outcome {
    enum class End {
        Done,  // everything reached the box
        Cancelled,  // the person said no; nothing was sent
        Refused,  // a check failed; nothing was sent
        NoBox,  // the box is not there; nothing was sent
        Lost,  // the box went away part-way
        Failed,  // something else went wrong; nothing was sent
    };
    End end = End::Done;
    QString message;  // for the person, when not Done
    QString backup;  // the backup written before it, if any
    int sent = 0;  // frames or requests that reached the box
    int total = 0;
    LimitRefusal refusal;  // Refused by the volume limits of local clients
    bool ok() const { return end == End::Done; }
    static Outcome ended(End end, const QString& message = {})
    {
        Outcome o;
        o.end = end;
        o.message = message;
        return o;
    }
};
using Done = std::function<void(const Outcome&)>;

class BoxControl : public QObject {
    Q_OBJECT
public:
    static constexpr int K_AUTOEQ_RESET_READ_DELAY_MS = 500;
    static constexpr int K_PRESET_RECALL_READ_DELAY_MS = 1500;
    static constexpr int K_FACTORY_RESET_READ_DELAY_MS = 1500;
    static constexpr int K_FACTORY_RESET_WRITE_LIMIT_MS = 3000;
    // How long an operation waits for the box to answer the read it needs
    // before a backup.
    static constexpr int K_READ_WAIT_MS = 5000;

    // `data_dir` empty: the user data folder.
    BoxControl(DeviceSession* session, Person* person, std::filesystem::path data_dir = {}, QObject* parent = nullptr);

    DeviceSession* session() const { return session_; }

    // The face the operations started now are for: Origin::Window unless a
    // local client's (the local API, the command line through the window).
    // Their jobs carry it, so the session holds them to the limits of local
    // clients.  Set for the length of a call with Acting.
    class Acting {
    public:
        Acting(BoxControl* control, Origin face) : control_(control), was_(control->face_) { control->face_ = face; }
        ~Acting() { control_->face_ = was_; }
        Acting(const Acting&) = delete;
        Acting& operator=(const Acting&) = delete;

    private:
        BoxControl* control_;
        Origin was_;
    };
    Origin face() const { return face_; }
    UndoAb* undo_ab() const { return undo_ab_.get(); }
    Person* person() const { return person_; }

    // --- single changes
    // A request in the page's grammar, as the page's controls send it: the
    // frames go out at once and what reached the box becomes an undo step
    // (drags and typed values of the same setting join).  `origin` says
    // which face sent it.
    void apply_change(const std::string& request, Origin origin, Done done = {});
    // A request made of frames the box takes as they are (DSP reload).
    void send_plain(const std::string& request, const QString& notice_when_written, Done done = {});

    // --- operations that change many settings
    // A configuration file: checked, previewed against the box, backed up,
    // sent in one bulk transfer, then the box is read again.  With the box
    // away the file is shown (not sent).
    void load_file(const QString& path, Done done = {});
    // A configuration document already read and checked (a file, a
    // backup); `name` names it in messages; `preview` shows what changes
    // first.
    void load_document(const nlohmann::ordered_json& document, const QString& name, const std::string& backup_reason,
                       bool preview, bool clean, Done done = {});
    // The file shown while the box was away, now that it is back.
    void apply_shown_file(Done done = {});
    bool has_shown_file() const { return shown_file_.has_value(); }
    void restore_backup(const QString& path, Done done = {});
    // A document of a native window or the page (the wizard's stages, the
    // preset manager's commands, an EQ import, an auto-EQ result) sent as
    // paced requests.  Within an open operation it belongs to that; on its
    // own it is an operation of its own (`label` names its undo step).
    void apply_document(const nlohmann::ordered_json& document, const QString& label, Done done = {});
    void recall_preset(int n, Done done = {});
    void save_preset(int n, Done done = {});
    void rename_preset(int n, const QString& name, Done done = {});
    void factory_reset(Done done = {});

    // An operation made of several documents (the wizard's stages): opened
    // with its backup, closed once its last document has been handed over.
    // Everything it sent is one undo step.
    // `bulk`: undone by restoring the backup (a recall), not value by value.
    bool begin_operation(const QString& label, const QString& backup_reason, bool bulk = false);
    // The same for callers that can wait: when the box model is not current
    // (just after a recall, a load or a reset) the box is read first, so the
    // backup holds it instead of the person being asked to go on without one.
    // `then` gets true once the operation is open.
    void begin_operation(const QString& label, const QString& backup_reason, bool bulk,
                         std::function<void(bool opened)> then);
    void end_operation();
    // Calls back when the open operation (closing it), or else the latest
    // one, has ended; at once when that one is over already.
    void after_last_operation(Done done);
    bool operation_open() const { return open_op_ != 0; }
    // A state read is waiting for its moment (after a reset, recall or load).
    bool read_scheduled() const;

    // A backup of the box before something that overwrites many settings
    // (`reason` as in the file name: "preset-recall-3").  The box is read
    // first when the model is not current.  `then` gets true to go on: the
    // backup is written, or it failed and the person chose to go on.  The
    // path of the backup (empty when none) is kept for the undo step.
    void back_up(const QString& reason, std::function<void(bool go_on, const QString& path)> then);
    // The same without waiting, for callers that must answer at once (the
    // firmware flow): uses the model when it is current.
    bool back_up_now(const QString& reason, QString* path = nullptr);

    // --- whole-box backups (the live settings and the six presets)
    // The box cannot send a preset's settings: each preset is recalled and
    // the box read, and the live settings, backed up first, are put back at
    // the end.  The sound changes meanwhile, so the person is asked first
    // (`ask`; false when the question was part of an earlier one).  `then`
    // gets true to go on (a backup was written, or none and the person chose
    // to go on) and the whole-box backup's path (or, when the presets could
    // not be read, the plain backup's; empty when none).
    void back_up_whole_box(const QString& reason, bool ask,
                           std::function<void(bool go_on, const QString& path)> then);
    // Puts every preset of a whole-box backup back (its settings, stored in
    // its slot, its name) and then the live settings.  A plain backup is
    // restored as restore_backup does.  `ask`: false when the person was
    // asked already (with restore_question's text).
    void restore_whole_box(const QString& path, Done done = {}, bool ask = true);
    // The question before a restore of a backup holding `presets` presets.
    static QString restore_question(const QString& file, const std::vector<int>& presets);
    // Stores the live settings as preset `n`, first keeping the preset's old
    // settings and name in the backups (a backup of that preset).
    void save_preset_keeping_old(int n, Done done = {});
    // Only the first half: preset `n`'s settings and name kept in a backup
    // of that preset (faces that send the store themselves).  `then` gets
    // true to go on with the store.
    void keep_preset_then(int n, std::function<void(bool go_on, const QString& path)> then);
    // True while presets are being read or put back: other changes wait.
    bool whole_box_running() const { return whole_box_running_; }
    // About how long reading `presets` presets takes with a box that answers
    // at once, in seconds (for the question).
    static int whole_box_seconds(int presets);
    // How long the last whole-box backup took, in milliseconds (-1 before).
    double last_whole_box_ms() const { return last_whole_box_ms_; }
    static QString whole_box_question(int presets);

    // The configuration the page's save writes: the page's document with
    // every setting the box model knows put in (the box's values win; what
    // only the page holds, such as reference curves, stays).
    nlohmann::ordered_json document_to_save(const nlohmann::ordered_json& page_document) const;

    // How long the last backup write and the last preview's compare took,
    // in milliseconds (measurements; -1 before the first).
    double last_backup_write_ms() const { return last_backup_write_ms_; }
    double last_preview_ms() const { return last_preview_ms_; }

signals:
    // A bulk load's packets are on their way / have all reached the box.
    void bulkStarted(const QString& name, int packets);
    void bulkProgress(int percent);
    void bulkEnded(bool complete);
    // The box is to be read again in `ms` (after a recall, a reset, a load).
    void readScheduled(int ms);
    // What an operation sent has reached the box (for faces that show it).
    void operationEnded(const QString& label, const Outcome& outcome);

private:
    struct Operation {
        QString label;
        QString backup;
        bool bulk = false;  // undone by restoring its backup
        Origin origin = Origin::Window;  // the face it is for
        bool closed = false;
        int running = 0;  // jobs not yet finished
        bool sent_any = false;
        ChangeSet changes;
        Outcome outcome;
        Done done;
    };
    unsigned long long open_operation(const QString& label, const QString& backup, bool bulk, Done done);
    void close_operation(unsigned long long op);
    void add_job(unsigned long long op, const Job& job, std::function<void(const JobResult&)> then = {});
    void on_job_finished(const JobResult& result);
    void maybe_finish(unsigned long long op);
    void ensure_current(std::function<void(bool ok, const QString& why)> then);
    void read_later(int ms);
    void send_bulk(const nlohmann::ordered_json& document, const QString& name, unsigned long long op);
    void factory_reset_failed(Outcome::End end, const QString& log_text, const Done& done);
    void finish_factory_reset(const JobResult& result, unsigned long long op);
    void log(const QString& text) const;
    struct PresetRun;
    using PresetsRead = std::function<void(bool ok, const QString& why, std::vector<PresetContent> presets)>;
    void read_presets(std::vector<int> which, const nlohmann::ordered_json& live, PresetsRead then);
    void read_next_preset(std::shared_ptr<PresetRun> run);
    void put_live_back(std::shared_ptr<PresetRun> run);
    void end_preset_run(std::shared_ptr<PresetRun> run, bool ok, const QString& why);
    void after_job(const Job& job, std::function<void(const JobResult&)> then);
    void after_read(std::function<void(bool ok, const QString& why)> then);
    void restore_next_preset(std::shared_ptr<struct RestoreRun> run);

    DeviceSession* session_;
    Person* person_;
    Origin face_ = Origin::Window;
    std::filesystem::path data_dir_;
    std::unique_ptr<UndoAb> undo_ab_;
    QTimer* read_timer_;

    unsigned long long next_op_ = 1;
    unsigned long long open_op_ = 0;
    unsigned long long last_op_ = 0;
    Outcome last_outcome_;
    std::map<unsigned long long, Operation> ops_;
    struct JobHook {
        unsigned long long op = 0;
        std::function<void(const JobResult&)> then;
    };
    std::map<unsigned long long, JobHook> job_hooks_;
    // Page changes whose frames have not all reached the box, by job.
    std::map<unsigned long long, Done> change_jobs_;
    bool reset_running_ = false;
    std::optional<std::pair<nlohmann::ordered_json, QString>> shown_file_;
    double last_backup_write_ms_ = -1;
    double last_preview_ms_ = -1;
    bool whole_box_running_ = false;
    double last_whole_box_ms_ = -1;
};
