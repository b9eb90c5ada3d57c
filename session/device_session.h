// The device session: the only door to the box.  It alone holds the link.
// Every report is parsed here once; every frame to the box is encoded and
// checked here and goes through the link's one paced queue; every piece of
// work is a job that says when its last frame is on the wire; and the box
// model, fed from the replies and from each frame as it is written, answers
// "what does the box hold".  The window program and the command line each
// hold one session; neither touches the link.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "box_model.h"
#include "change_set.h"
#include "commands.h"
#include "link_port.h"
#include "volume_limits.h"

class HIDThread;
class Scheduler;

// A report from the box, parsed once.
struct Report {
    Frame bytes;  // the 64 bytes (empty when the text was not a frame)
    int cmd = -1;  // byte 0
    int arg = -1;  // byte 1 (channel, preset, model id...)
    std::string text;  // the decoded document's JSON text, empty when none
    ordered_json document;  // the same document (null for meters and when none)
};

// Where a job comes from; faces use it to tell their own changes from others'.
enum class Origin { Page, Window, CommandLine, Remote, Undo, Program };

// What a written frame changed in the box model.
struct BoxChange {
    unsigned long long job = 0;  // 0: a frame of no job (a read, a version request)
    Origin origin = Origin::Program;
    int channel = -1;  // the channel the frame was aimed at; -1 for the whole box
    ordered_json settings;  // the settings it set, as a small document
};

struct JobResult {
    unsigned long long id = 0;
    QString label;
    Origin origin = Origin::Program;
    bool complete = false;  // every frame (or request) reached the box
    bool lost = false;  // the box went away first
    bool withdrawn = false;  // taken off the queue before it was written
    int done = 0;  // frames written (requests sent, for a sequence)
    int total = 0;
    ChangeSet changes;  // what the box took from this job's frames
};

// A piece of work on its way to the box.  id 0: nothing was started, and
// `error` says why.
struct Job {
    unsigned long long id = 0;
    unsigned long long first_ticket = 0;
    unsigned long long last_ticket = 0;
    int frames = 0;
    QString error;
    // Set when the volume limits of local clients refused the job.
    LimitRefusal refusal;
    bool ok() const { return id != 0; }
};

class DeviceSession : public QObject {
    Q_OBJECT
public:
    static constexpr int K_MODEL_VANTA = 1;
    static constexpr int K_MODEL_ISTRA = 2;
    // The most frames the link's queue holds for requests (some 20 s of
    // writing; a whole configuration sent item by item is about 520).
    static constexpr int K_LINK_QUEUE_MAX_FRAMES = 1024;
    static constexpr int K_IGNORE_WINDOW_MS = 2500;
    static constexpr int K_COMMAND_INTERVAL_MS = 20;
    // How many of its frames the sequencer may have on the link before they
    // are written.
    static constexpr unsigned long long K_SEQUENCE_AHEAD = 2;

    // A session over the program's HID link: its signals are connected here.
    explicit DeviceSession(HIDThread* link, QObject* parent = nullptr);
    // A session over another link (tests); the caller feeds the on_* slots.
    // `scheduler` may be null: Qt's timers are used then.
    DeviceSession(QueuedLink* link, Scheduler* scheduler, QObject* parent = nullptr);
    ~DeviceSession() override;

    bool is_connected() const;
    // Why the box, listed by the system, cannot be opened; empty when it can
    // or when it is not there at all.
    QString open_refused() const { return open_refused_; }
    // The reason with what the person can do about it.
    static QString open_refused_advice(const QString& reason);
    // 0 until the box has reported its global state.
    int model() const { return model_.model_id(); }
    int output_count() const { return model_.output_count(); }
    QString firmware_version() const { return QString::fromStdString(model_.firmware_version()); }
    const BoxModel& box() const { return model_; }
    // The box's whole configuration in the form a save writes, delays in the
    // unit the program shows.
    nlohmann::ordered_json config_document() const;
    // True while what the box model holds is what the box has: a whole state
    // read was answered, nothing unknown has happened since, the box is there.
    bool state_current() const;
    // The configuration as the box will hold it once the frames already on
    // their way have been written (what an operation started now comes
    // after); none when the model is not current or a queued frame makes it
    // unknown.
    std::optional<nlohmann::ordered_json> config_document_after_queue() const;

    // --- the one encoder and its one check
    struct Encoded {
        std::vector<Frame> frames;
        QString error;  // why the request cannot be sent (nothing is)
        bool ok() const { return error.isEmpty(); }
    };
    // A request in the page's grammar ("channel-2-Vol=-12.5&channel-2-Mute=1")
    // as frames, without sending them and without changing anything the
    // encoder keeps.  A factory reset is never taken here.
    Encoded encode(const std::string& request) const;

    // --- jobs
    // A request sent at once (all its frames queued together), refused whole
    // while the box is away, when it does not encode, or when the queue would
    // go above K_LINK_QUEUE_MAX_FRAMES.  The empty request is a meter poll
    // ahead of the queue (no job).
    Job send_request(const std::string& request, Origin origin, const QString& label = {});
    // Frames the program made itself (a factory reset, a DSP reload), queued
    // at once; `bounded` applies the queue limit.
    Job send_frames(const std::vector<Frame>& frames, Origin origin, const QString& label, bool bounded = true);
    // Requests sent one after the other, one frame per tick and at most
    // K_SEQUENCE_AHEAD frames ahead of the wire.  Requests given while a
    // sequence runs are appended to it (the request being sent starts again
    // from its first frame).
    Job send_sequence(const std::vector<std::string>& requests, Origin origin, const QString& label);
    // A whole configuration in one bulk transfer (20 packets).
    Job send_bulk(const nlohmann::ordered_json& document, Origin origin, const QString& label);
    enum class ReadScope {
        Whole,  // the 42 read requests the page needs
        Summary,  // global state and firmware version only
        Presets,  // the six preset names
    };
    // Reads the box.  Asked for while a sequence runs, it starts once the
    // sequence's last frame is written (the job is made then).
    Job read_state(ReadScope scope = ReadScope::Whole);
    // A meter poll ahead of the queue; false while one is still waiting.
    bool poll_meters();
    // Takes a job's frames that have not been written off the queue.  The
    // result says whether any of them is being written now: its outcome
    // comes with jobFinished.
    QueuedLink::Withdrawn withdraw(unsigned long long job_id);

    bool job_running(unsigned long long job_id) const { return jobs_.count(job_id) != 0; }
    // Frames still to reach the box: the link's queue and the sequencer's rest.
    int unsent_frames() const;
    bool sequence_running() const { return sequence_running_; }
    // The requests of the sequencer's run (the running or last one), in the
    // order they are sent.
    std::vector<std::string> sequence_requests() const;
    // The volume limits for local clients: while set, a job from
    // Origin::Remote or Origin::CommandLine that would take a volume above
    // its ceiling, or up by more than the largest step, is refused whole
    // (Job::refusal and Job::error name the setting and the limit).  A
    // preset they recall cannot be checked before it is on the box: once
    // the read after it is answered, volumes above a ceiling are brought
    // down to it.  None: no limits (the command line on its own).
    void set_remote_limits(const std::optional<VolumeLimits>& limits) { limits_ = limits; }
    const std::optional<VolumeLimits>& remote_limits() const { return limits_; }
    // The check alone: what the limits say of `frames` from `origin` after
    // the frames already queued.
    LimitRefusal check_limits(const std::vector<Frame>& frames, Origin origin) const;

    // Stops the link thread (a session over HIDThread only).
    void stop_link();

    // Waits, running the event loop, until the job has finished, the box is
    // lost or `timeout_ms` has passed.  For programs without a window (the
    // command line); the window never waits.
    JobResult wait(const Job& job, int timeout_ms, const std::function<bool()>& stop = {});

    // True from a state read until the ignore window has passed (2.5 s
    // after the latest read was asked for).
    bool in_ignore_window() const { return ignoring_; }

    // Every frame queued and every report received as a traceLine.
    void set_trace(bool on) { trace_ = on; }
    bool trace() const { return trace_; }
    // A door for code that only asks the box for its version (the firmware
    // check): a frame written through it goes through this session's queue.
    LinkPort* version_port();

    // Fed by the link (a session over HIDThread connects these itself).
    void on_report(const QString& text);
    void on_frames_written(unsigned long long written);
    void on_disconnected();
    void on_reconnected();
    // One step of the running sequence; the scheduler calls it every
    // K_COMMAND_INTERVAL_MS.
    void tick();

signals:
    // A report decoded (its document in `report`); the model already has it.
    void reportReceived(const Report& report);
    // A link error text ("Ercode...").
    void linkError(const QString& text);
    void modelDetected(int model);
    void connectionChanged(bool connected);
    // The box is there but cannot be opened: the reason and the remedy, in
    // words for the person; empty when that ends.
    void openRefused(const QString& advice);
    // The read requests are on the link and the ignore window has begun.
    void stateReadStarted();
    // The last reply of a read has come (or the ignore window has passed).
    void stateReadDone();
    // The ignore window has passed: 2.5 s after the latest read.
    void ignoreWindowEnded();
    // The box model changed because a frame was written.
    void boxChanged(const BoxChange& change);
    void jobProgress(unsigned long long job_id, int done, int total);
    void jobFinished(const JobResult& result);
    // The sequencer's whole run (jobs appended to one another), as the page
    // shows it.
    void sequenceProgress(int done, int total);
    void sequenceFinished(bool complete, int unsent, int total);
    void message(const QString& text);
    void traceLine(const QString& line);

private:
    enum class Kind { Frames, Sequence, Bulk, Read };
    struct JobState {
        Kind kind = Kind::Frames;
        JobResult result;
        int pending = 0;  // frames queued and not yet written or withdrawn
        bool all_queued = true;  // a sequence: every request has been taken
        unsigned long long in_flight_withdrawn = 0;
    };
    struct Pending {
        unsigned long long ticket;
        unsigned long long job;
        Frame frame;
    };
    struct SequenceItem {
        std::string request;
        unsigned long long job;
    };

    void init();
    Job start_job(Kind kind, Origin origin, const QString& label, int total);
    unsigned long long queue(const std::vector<Frame>& frames, unsigned long long job);
    void finish(unsigned long long job_id, bool lost);
    void finish_sequence(bool complete, int unsent);
    void schedule_tick();
    void start_read(ReadScope scope, unsigned long long job);
    void end_ignore_window(int generation);
    void trace_sent(const std::vector<Frame>& frames);
    void encoder_sent(const std::vector<Frame>& frames);
    bool limited(Origin origin) const;
    BoxModel model_after_queue() const;
    LimitRefusal check_document_limits(const nlohmann::ordered_json& document, Origin origin) const;
    void refuse(Job& job, const LimitRefusal& refusal) const;
    void clamp_to_ceilings();
    void note_recall(const std::vector<Frame>& frames, Origin origin);

    QueuedLink* link_;
    HIDThread* hid_ = nullptr;
    std::unique_ptr<Scheduler> own_scheduler_;
    Scheduler* scheduler_ = nullptr;
    std::unique_ptr<LinkPort> version_port_;
    BoxModel model_;
    QString open_refused_;
    bool trace_ = false;
    bool connected_seen_ = false;
    std::optional<VolumeLimits> limits_;
    bool clamp_after_read_ = false;  // a limited face recalled a preset

    unsigned long long next_job_ = 1;
    std::map<unsigned long long, JobState> jobs_;
    std::deque<Pending> pending_;
    std::deque<JobResult> finished_;  // the latest results, for wait()

    // Reads: the jobs waiting for their last reply, oldest first.
    struct ReadWait {
        unsigned long long job;
        int last_cmd;
        int last_arg;  // -1 for any
        bool whole;
    };
    std::deque<ReadWait> reads_;
    bool ignoring_ = false;
    int read_generation_ = 0;
    std::optional<std::pair<ReadScope, unsigned long long>> read_after_sequence_;

    bool sequence_running_ = false;
    bool tick_scheduled_ = false;
    std::vector<SequenceItem> commands_;
    int command_index_ = 0;
    std::vector<Frame> command_frames_;
    bool command_encoded_ = false;
    unsigned long long sequence_last_ticket_ = 0;
};

Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(JobResult)
Q_DECLARE_METATYPE(BoxChange)

// The 42 read requests of a whole state read, in the order the box is asked.
std::vector<Frame> state_read_frames();
