// The device session: everything between a program and the box that needs
// no window.  It owns the one paced write queue (state reads, page requests,
// sequences and bulk loads all go through the link's queue), the sequencer,
// the state read and its ignore window, model detection and reply decoding.
// The window program and the command line each hold one.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "link_port.h"

class HIDThread;
class Scheduler;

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

    // `scheduler` may be null: Qt's timers are used then.
    DeviceSession(QueuedLink* link, Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~DeviceSession() override;

    // The outcome of putting frames on the link's queue.
    struct Queued {
        bool ok = false;
        unsigned long long last_ticket = 0;  // 0 when nothing was queued
        int frames = 0;
        QString error;  // why nothing was queued
    };

    bool is_connected() const;
    unsigned long long frames_written() const;
    int queued_frames() const;
    // 0 until the box has reported its global state.
    int model() const { return model_; }
    int output_count() const { return model_ == K_MODEL_ISTRA ? 4 : 8; }
    QString firmware_version() const { return firmware_version_; }

    // Frames onto the queue, all or none: refused while the box is away or
    // when the queue would go above K_LINK_QUEUE_MAX_FRAMES.
    Queued queue_frames(const std::vector<Frame>& frames);
    // Frames onto the queue without the bound (state reads, sequences and
    // bulk loads the program itself paces); the last one's ticket, 0 for none.
    unsigned long long enqueue(const std::vector<Frame>& frames);
    // A meter poll (or another frame) ahead of the queue; false while one
    // is still waiting.
    bool enqueue_poll(const Frame& frame);

    // A request in the page's grammar ("channel-2-Vol=-12.5&channel-2-Mute=1").
    // Refused whole when it does not encode; factoryReset is never taken here.
    Queued send_request(const std::string& request);
    // A meter poll ahead of the queue; false while one is still waiting.
    bool poll_meters();

    enum class ReadScope {
        Whole,  // the 42 read requests the page needs
        Summary,  // global state and firmware version only
        Presets,  // the six preset names
    };
    // Reads the box.  Asked for while a sequence runs, it starts once the
    // sequence's last frame is written.
    void read_state(ReadScope scope = ReadScope::Whole);
    bool read_pending_after_sequence() const { return read_after_sequence_; }
    // True from a state read until the ignore window has passed.
    bool in_ignore_window() const { return ignoring_; }
    bool reading() const { return reading_; }

    // Request strings sent one after the other, one frame per tick and at
    // most K_SEQUENCE_AHEAD frames ahead of the wire.  A sequence started
    // while one runs is appended to it.
    void start_sequence(const std::vector<std::string>& commands);
    // One step of the running sequence; the scheduler calls it every
    // K_COMMAND_INTERVAL_MS.
    void tick();
    bool sequence_running() const { return sequence_running_; }
    int sequence_total() const { return int(commands_.size()); }
    int sequence_done() const { return command_index_; }
    // The running (or last) sequence's requests, in the order they are sent.
    const std::vector<std::string>& sequence_commands() const { return commands_; }
    // Frames of the current request not yet on the link.
    int sequence_frames_pending() const { return int(pending_frames_.size()); }
    // Frames and requests of the running sequence not yet on the link (a
    // request not yet encoded counts one).
    int sequence_unsent() const;
    // The ticket of the sequence's last frame put on the link.
    unsigned long long sequence_last_ticket() const { return sequence_last_ticket_; }
    // True when the last sequence ended because the box went away.
    bool sequence_lost() const { return sequence_lost_; }

    // The whole configuration as bulk packets on the queue.
    Queued bulk_load(const nlohmann::ordered_json& document);

    // What the box has reported, merged: the context of every document.
    const nlohmann::ordered_json& state() const { return state_; }
    std::map<int, QString> preset_names() const { return preset_names_; }
    // The configuration file the page's save writes, from what the box has
    // reported; values not reported are left out.
    nlohmann::ordered_json config_document() const;
    // True when the box has reported everything a saved file must hold.
    bool has_settings() const;
    // True while what the program holds is what the box has: a whole state
    // read was answered to its last reply, nothing that changes a setting
    // has been queued since, and the box is still there.
    bool state_current() const;
    // The last bass reply's document (the mirror does not keep it); null
    // until the box has sent one.
    const nlohmann::ordered_json& bass_document() const { return bass_document_; }

    // Every frame queued and every report received as a traceLine.
    void set_trace(bool on) { trace_ = on; }

    // One report from the box: model detection, decoding into a document
    // (the mirror is updated on the way), the merged state and the trace.
    // The document's text, or nothing for reports that make none.
    std::optional<std::string> decode_report(const QString& text);

    // Fed by the link (bind_link does the wiring for the real one).
    void on_report(const QString& text);
    void on_frames_written(unsigned long long written);
    void on_disconnected();
    void on_reconnected();

signals:
    void documentReady(int cmd, const QString& json);
    void modelDetected(int model);
    // The read requests are on the link and the ignore window has begun.
    void stateReadStarted();
    void stateReadDone();
    void sequenceProgress(int done, int total);
    // complete: every frame written; otherwise the box went away with
    // `unsent` of `total` requests not sent.
    void sequenceFinished(bool complete, int unsent, int total);
    void connectionChanged(bool connected);
    void message(const QString& text);
    void traceLine(const QString& line);

private:
    void schedule_tick();
    void finish_sequence(bool complete, int unsent);
    void end_ignore_window(int generation);
    void merge_document(int cmd, const std::string& text);
    void trace_sent(const std::vector<Frame>& frames);
    // Keeps state_current() true to what has been queued.
    void note_queued(const std::vector<Frame>& frames);

    QueuedLink* link_;
    std::unique_ptr<Scheduler> own_scheduler_;
    Scheduler* scheduler_;
    int model_ = 0;
    QString firmware_version_;
    nlohmann::ordered_json state_;
    std::map<int, QString> preset_names_;
    bool trace_ = false;
    nlohmann::ordered_json bass_document_;
    bool whole_read_open_ = false;  // a whole state read is queued and not yet answered to its end
    bool whole_read_done_ = false;

    bool reading_ = false;
    bool ignoring_ = false;
    int read_generation_ = 0;
    int read_last_cmd_ = 0;
    int read_last_arg_ = -1;  // byte 1 of the last reply, -1 for any
    bool read_after_sequence_ = false;
    ReadScope read_after_scope_ = ReadScope::Whole;

    bool sequence_running_ = false;
    bool sequence_lost_ = false;
    bool tick_scheduled_ = false;
    std::vector<std::string> commands_;
    int command_index_ = 0;
    std::vector<Frame> pending_frames_;
    bool command_encoded_ = false;
    unsigned long long sequence_last_ticket_ = 0;
};

// The 42 read requests of a whole state read, in the order the box is asked.
std::vector<Frame> state_read_frames();

// The link's signals into the session (queued: the link runs on its thread).
void bind_link(HIDThread* link, DeviceSession* session);

// "[170, 1, 0]" into bytes; false for text that is not such a list.
bool frame_from_text(const QString& text, Frame& out);
