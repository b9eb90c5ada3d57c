#include "device_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "frame_effect.h"
#include "frame_trace.h"
#include "hid_thread.h"
#include "mirror.h"
#include "parser.h"
#include "parser_html.h"
#include "scheduler.h"

using nlohmann::ordered_json;

std::vector<Frame> state_read_frames()
{
    std::vector<Frame> frames;
    frames.reserve(42);
    frames.push_back(build_read_request(K_CMD_GLOBAL, 0));
    for (uint8_t ch = 0; ch < 8; ++ch)
        frames.push_back(build_read_request(K_CMD_CHANNEL, ch));
    for (uint8_t ch = 0; ch < 8; ++ch) {
        frames.push_back(build_read_request(K_CMD_PEQ_A, ch));
        frames.push_back(build_read_request(K_CMD_PEQ_B, ch));
    }
    for (uint8_t preset = 1; preset <= 6; ++preset)
        frames.push_back(build_read_request(K_CMD_PRESET_NAME, preset));
    frames.push_back(build_read_request(K_CMD_BASS, 1));
    for (uint8_t ch = 0; ch < 8; ++ch)
        frames.push_back(build_read_request(K_CMD_CHANNEL_NAME, ch));
    frames.push_back(build_read_request(K_CMD_AUTOEQ_PARAM, 0));
    frames.push_back(build_read_request(K_CMD_VERSION, 0));
    return frames;
}

namespace {

// The channel a parameter frame is aimed at (byte 2), -1 for whole-box frames.
int frame_channel(const Frame& f)
{
    if (f.size() < 3)
        return -1;
    switch (f[0]) {
    case K_CMD_BYPASS_EQ:
    case K_CMD_SET_CHNAME:
    case K_CMD_LIMITER:
    case K_CMD_AEQ_OUT:
    case K_CMD_VOL_MUTE:
    case K_CMD_PHASE:
    case K_CMD_INPUT_GAIN:
    case K_CMD_INPUT_SRC:
    case K_CMD_DELAY:
    case K_CMD_PEQ_BAND:
    case K_CMD_GROUP:
    case K_CMD_LPF:
    case K_CMD_HPF:
        return f[2];
    default:
        return -1;
    }
}

// The firmware check asks for the version through this: the frame goes
// through the session's queue like every other.
class VersionPort : public LinkPort {
public:
    explicit VersionPort(QueuedLink* link) : link_(link) { }
    void write(const Frame& frame) override { link_->enqueue(frame); }
    bool is_connected() const override { return link_->is_connected(); }

private:
    QueuedLink* link_;
};

}  // namespace

DeviceSession::DeviceSession(HIDThread* link, QObject* parent) : QObject(parent), link_(link), hid_(link)
{
    init();
    // The link runs on its own thread: its signals arrive queued.
    connect(link, &HIDThread::requestReceived, this, &DeviceSession::on_report, Qt::QueuedConnection);
    connect(link, &HIDThread::errorOccurred, this, &DeviceSession::on_report, Qt::QueuedConnection);
    connect(link, &HIDThread::framesWritten, this, &DeviceSession::on_frames_written, Qt::QueuedConnection);
    connect(link, &HIDThread::deviceDisconnected, this, &DeviceSession::on_disconnected, Qt::QueuedConnection);
    connect(link, &HIDThread::reconnected, this, &DeviceSession::on_reconnected, Qt::QueuedConnection);
    connect(
        link, &HIDThread::openRefused, this,
        [this](const QString& reason) {
            open_refused_ = reason;
            emit openRefused(reason.isEmpty() ? QString() : open_refused_advice(reason));
        },
        Qt::QueuedConnection);
}

QString DeviceSession::open_refused_advice(const QString& reason)
{
#ifdef Q_OS_WIN
    const QString remedy = QStringLiteral(
        "Another program may be holding it: close other programs that use the box, then unplug it and plug it "
        "in again.");
#else
    const bool access = reason.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive) ||
        reason.contains(QLatin1String("Operation not permitted"), Qt::CaseInsensitive);
    const QString remedy = access
        ? QStringLiteral("This user may not open it: install the udev rule once (sudo cp "
                         "/usr/lib/udev/rules.d/70-orvolo-dsp.rules /etc/udev/rules.d/ if the package is not "
                         "installed, then sudo udevadm control --reload-rules && sudo udevadm trigger), then unplug "
                         "the box and plug it in again.")
        : QStringLiteral("Another program may be holding it: close other programs that use the box, then unplug "
                         "it and plug it in again.");
#endif
    return QStringLiteral("The box is connected but cannot be opened (%1). %2").arg(reason, remedy);
}

DeviceSession::DeviceSession(QueuedLink* link, Scheduler* scheduler, QObject* parent)
    : QObject(parent), link_(link), scheduler_(scheduler)
{
    init();
}

void DeviceSession::init()
{
    qRegisterMetaType<Report>("Report");
    qRegisterMetaType<JobResult>("JobResult");
    qRegisterMetaType<BoxChange>("BoxChange");
    if (!scheduler_) {
        own_scheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = own_scheduler_.get();
    }
    version_port_ = std::make_unique<VersionPort>(link_);
}

DeviceSession::~DeviceSession() = default;

bool DeviceSession::is_connected() const
{
    return link_ && link_->is_connected();
}

void DeviceSession::stop_link()
{
    if (hid_)
        hid_->stop();
}

LinkPort* DeviceSession::version_port()
{
    return version_port_.get();
}

ordered_json DeviceSession::config_document() const
{
    return model_.document(mirror().DelayUnit);
}

std::optional<ordered_json> DeviceSession::config_document_after_queue() const
{
    if (!state_current())
        return std::nullopt;
    BoxModel after = model_;
    for (const Pending& p : pending_) {
        const FrameEffect effect = frame_effect(p.frame, 0);
        if (!effect.empty())
            after.take_written(effect);
    }
    if (!after.current())
        return std::nullopt;  // a queued recall or load: only a read can tell
    return after.document(mirror().DelayUnit);
}

bool DeviceSession::state_current() const
{
    return model_.current() && is_connected() && model_.has_settings();
}

int DeviceSession::unsent_frames() const
{
    // A frame counts until the model has taken it: the link may have written
    // it a moment before its report of that reaches this thread.
    int rest = std::max(link_ ? link_->queued_frames() : 0, int(pending_.size()));
    if (sequence_running_) {
        const int requests = int(commands_.size()) - command_index_ - (command_encoded_ ? 1 : 0);
        rest += int(command_frames_.size()) + std::max(0, requests);
    }
    return rest;
}

void DeviceSession::trace_sent(const std::vector<Frame>& frames)
{
    if (!trace_)
        return;
    for (const Frame& f : frames)
        emit traceLine(sent_line(f));
}

// What the encoder keeps of a request (one value of a band, one channel of a
// group) is completed from the frames it made: the next request of the same
// band or group then carries what the box will hold.
void DeviceSession::encoder_sent(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames) {
        const FrameEffect effect = frame_effect(f, 0);
        if (!effect.settings.is_null())
            mirror_take_sent(effect.settings);
    }
}

// --- the volume limits of local clients

bool DeviceSession::limited(Origin origin) const
{
    return limits_ && limits_->on && (origin == Origin::Remote || origin == Origin::CommandLine);
}

BoxModel DeviceSession::model_after_queue() const
{
    BoxModel after = model_;
    for (const Pending& p : pending_) {
        const FrameEffect effect = frame_effect(p.frame, 0);
        if (!effect.empty())
            after.take_written(effect);
    }
    return after;
}

LimitRefusal DeviceSession::check_limits(const std::vector<Frame>& frames, Origin origin) const
{
    if (!limited(origin))
        return {};
    const BoxModel before = model_after_queue();
    BoxModel after = before;
    for (const Frame& f : frames) {
        const FrameEffect effect = frame_effect(f, 0);
        if (!effect.empty())
            after.take_written(effect);
    }
    return check_volume_change(before.settings(), after.settings(), *limits_, output_count());
}

LimitRefusal DeviceSession::check_document_limits(const ordered_json& document, Origin origin) const
{
    if (!limited(origin) || !document.is_object() || !document.contains("context"))
        return {};
    return check_volume_change(model_after_queue().settings(), document["context"], *limits_, output_count());
}

void DeviceSession::note_recall(const std::vector<Frame>& frames, Origin origin)
{
    if (!limited(origin))
        return;
    for (const Frame& f : frames)
        if (frame_effect(f, 0).unknown_after)
            clamp_after_read_ = true;
}

void DeviceSession::refuse(Job& job, const LimitRefusal& refusal) const
{
    job.refusal = refusal;
    job.error = QStringLiteral("Refused by the remote volume limits: %1.").arg(QString::fromStdString(refusal.message));
}

// After a preset a local client recalled has been read back: volumes above
// a ceiling come down to it at once.
void DeviceSession::clamp_to_ceilings()
{
    clamp_after_read_ = false;
    if (!limits_ || !limits_->on)
        return;
    const ordered_json& st = model_.settings();
    std::string request;
    const auto add = [&request](const std::string& item) { request += (request.empty() ? "" : "&") + item; };
    const auto above = [](const ordered_json& o, const char* key, double ceiling) {
        return o.is_object() && o.contains(key) && o[key].is_number() && o[key].get<double>() > ceiling + 1e-9;
    };
    char value[32];
    std::snprintf(value, sizeof value, "%.1f", limits_->master_ceiling_db);
    if (above(st, "masterVol", limits_->master_ceiling_db))
        add(std::string("masterVol=") + value);
    std::snprintf(value, sizeof value, "%.1f", limits_->output_ceiling_db);
    if (st.contains("channels") && st["channels"].is_array())
        for (int ch = 0; ch < output_count() && ch < int(st["channels"].size()); ++ch)
            if (above(st["channels"][std::size_t(ch)], "Vol", limits_->output_ceiling_db))
                add("channel-" + std::to_string(ch) + "-Vol=" + value);
    if (request.empty())
        return;
    const Job job =
        send_request(request, Origin::Program, QStringLiteral("volumes brought down to the remote ceilings"));
    // Read back once they are written: faces that show the box (the page,
    // which takes no written changes while a read's window is open) get
    // the volumes as they now are.
    if (job.ok())
        read_state(ReadScope::Whole);
    emit message(
        job.ok() ? QStringLiteral("The recalled preset's volumes were brought down to the remote ceilings.")
                 : QStringLiteral("The recalled preset's volumes are above the remote ceilings: %1").arg(job.error));
}

// --- encoding

DeviceSession::Encoded DeviceSession::encode(const std::string& request) const
{
    Encoded e;
    if (holds_factory_reset(request)) {
        e.error = QStringLiteral("A factory reset is not sent as a request.");
        return e;
    }
    const MirrorSnapshot before;
    try {
        e.frames = parse_data(request).first;
    } catch (const std::exception& ex) {
        e.error = QStringLiteral("The request could not be encoded: %1").arg(QString::fromUtf8(ex.what()));
    }
    before.restore();
    return e;
}

// --- jobs

Job DeviceSession::start_job(Kind kind, Origin origin, const QString& label, int total)
{
    Job job;
    job.id = next_job_++;
    JobState& state = jobs_[job.id];
    state.kind = kind;
    state.result.id = job.id;
    state.result.label = label;
    state.result.origin = origin;
    state.result.total = total;
    return job;
}

unsigned long long DeviceSession::queue(const std::vector<Frame>& frames, unsigned long long job)
{
    unsigned long long ticket = 0;
    for (const Frame& f : frames) {
        ticket = link_->enqueue(f);
        pending_.push_back(Pending{ticket, job, f});
    }
    if (job != 0) {
        const auto it = jobs_.find(job);
        if (it != jobs_.end())
            it->second.pending += int(frames.size());
    }
    trace_sent(frames);
    return ticket;
}

Job DeviceSession::send_request(const std::string& request, Origin origin, const QString& label)
{
    Job job;
    if (request.empty()) {
        if (!poll_meters())
            job.error = QStringLiteral("A meter poll is already waiting.");
        return job;
    }
    if (holds_factory_reset(request)) {
        job.error = QStringLiteral("A factory reset is not sent as a request.");
        return job;
    }
    if (!is_connected()) {
        job.error = QStringLiteral("No device connected.");
        return job;
    }
    const MirrorSnapshot before;
    std::vector<Frame> frames;
    try {
        frames = parse_data(request).first;
    } catch (const std::exception& e) {
        // What the encoder changed before it failed stays, as it does for a
        // request the page sent.
        job.error = QStringLiteral("The request could not be encoded: %1").arg(QString::fromUtf8(e.what()));
        return job;
    }
    if (link_->queued_frames() + int(frames.size()) > K_LINK_QUEUE_MAX_FRAMES) {
        before.restore();  // nothing of it is sent: the mirror keeps what the box will have
        job.error = QStringLiteral("The box is still busy with earlier settings (%1 waiting); try again shortly.")
                        .arg(link_->queued_frames());
        return job;
    }
    if (frames.empty()) {
        job.error = QStringLiteral("The request holds nothing to send.");
        return job;
    }
    if (const LimitRefusal r = check_limits(frames, origin); r.refused()) {
        before.restore();
        refuse(job, r);
        return job;
    }
    note_recall(frames, origin);
    encoder_sent(frames);
    job =
        start_job(Kind::Frames, origin, label.isEmpty() ? QString::fromStdString(request) : label, int(frames.size()));
    job.frames = int(frames.size());
    job.last_ticket = queue(frames, job.id);
    job.first_ticket = job.last_ticket - frames.size() + 1;
    return job;
}

Job DeviceSession::send_frames(const std::vector<Frame>& frames, Origin origin, const QString& label, bool bounded)
{
    Job job;
    if (!is_connected()) {
        job.error = QStringLiteral("No device connected.");
        return job;
    }
    if (frames.empty()) {
        job.error = QStringLiteral("Nothing to send.");
        return job;
    }
    if (bounded && link_->queued_frames() + int(frames.size()) > K_LINK_QUEUE_MAX_FRAMES) {
        job.error = QStringLiteral("The box is still busy with earlier settings (%1 waiting); try again shortly.")
                        .arg(link_->queued_frames());
        return job;
    }
    if (const LimitRefusal r = check_limits(frames, origin); r.refused()) {
        refuse(job, r);
        return job;
    }
    note_recall(frames, origin);
    job = start_job(Kind::Frames, origin, label, int(frames.size()));
    job.frames = int(frames.size());
    job.last_ticket = queue(frames, job.id);
    job.first_ticket = job.last_ticket - frames.size() + 1;
    return job;
}

Job DeviceSession::send_bulk(const ordered_json& document, Origin origin, const QString& label)
{
    Job job;
    if (!is_connected()) {
        job.error = QStringLiteral("No device connected.");
        return job;
    }
    if (const LimitRefusal r = check_document_limits(document, origin); r.refused()) {
        refuse(job, r);
        return job;
    }
    std::vector<Frame> packets;
    try {
        packets = json_to_binary_bulk(document, model() == K_MODEL_ISTRA ? 1 : 0);
    } catch (const std::exception& e) {
        job.error = QStringLiteral("The configuration could not be packed: %1").arg(QString::fromUtf8(e.what()));
        return job;
    }
    if (packets.empty()) {
        job.error = QStringLiteral("The configuration could not be packed.");
        return job;
    }
    job = start_job(Kind::Bulk, origin, label, int(packets.size()));
    job.frames = int(packets.size());
    job.last_ticket = queue(packets, job.id);
    job.first_ticket = job.last_ticket - packets.size() + 1;
    return job;
}

Job DeviceSession::send_sequence(const std::vector<std::string>& requests, Origin origin, const QString& label)
{
    if (limited(origin)) {
        // The requests as frames, one after the other, without keeping
        // anything the encoder holds; one the encoder refuses is left out
        // here as the sequencer leaves it out.
        std::vector<Frame> frames;
        const MirrorSnapshot before;
        for (const std::string& r : requests) {
            try {
                const auto made = parse_data(r).first;
                frames.insert(frames.end(), made.begin(), made.end());
            } catch (const std::exception&) { }
        }
        before.restore();
        if (const LimitRefusal r = check_limits(frames, origin); r.refused()) {
            Job job;
            refuse(job, r);
            return job;
        }
        note_recall(frames, origin);
    }
    Job job = start_job(Kind::Sequence, origin, label, int(requests.size()));
    JobState& state = jobs_[job.id];
    state.all_queued = false;
    if (!sequence_running_ || command_index_ >= int(commands_.size())) {
        commands_.clear();
        command_index_ = 0;
    }
    for (const std::string& r : requests)
        commands_.push_back(SequenceItem{r, job.id});
    // The request being sent starts again from its first frame.
    command_frames_.clear();
    command_encoded_ = false;
    sequence_running_ = true;
    schedule_tick();
    return job;
}

std::vector<std::string> DeviceSession::sequence_requests() const
{
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const SequenceItem& item : commands_)
        out.push_back(item.request);
    return out;
}

void DeviceSession::schedule_tick()
{
    if (tick_scheduled_)
        return;
    tick_scheduled_ = true;
    scheduler_->call_after(K_COMMAND_INTERVAL_MS, this, [this] {
        tick_scheduled_ = false;
        tick();
    });
}

void DeviceSession::tick()
{
    if (!sequence_running_)
        return;
    const int total = int(commands_.size());
    if (!is_connected() && command_index_ < total) {
        const int unsent = total - command_index_;
        emit message(
            QStringLiteral("The box was disconnected: %1 of %2 settings were not sent.").arg(unsent).arg(total));
        finish_sequence(false, unsent);
        return;
    }
    schedule_tick();
    if (link_->frames_written() + K_SEQUENCE_AHEAD <= sequence_last_ticket_)
        return;
    if (!command_encoded_ && command_index_ < total) {
        command_encoded_ = true;
        const SequenceItem& item = commands_[std::size_t(command_index_)];
        try {
            command_frames_ = parse_data(item.request).first;
        } catch (const std::exception& e) {
            emit message(QStringLiteral("Error encoding command '%1': %2")
                             .arg(QString::fromStdString(item.request), QString::fromUtf8(e.what())));
            command_frames_.clear();
        }
        encoder_sent(command_frames_);
    }
    if (!command_frames_.empty()) {
        const unsigned long long job = commands_[std::size_t(command_index_)].job;
        sequence_last_ticket_ = queue({command_frames_.front()}, job);
        command_frames_.erase(command_frames_.begin());
    }
    if (command_frames_.empty() && command_index_ < total) {
        // The last request counts as done once its frames are on the wire.
        if (command_index_ + 1 == total && link_->frames_written() < sequence_last_ticket_)
            return;
        const unsigned long long job = commands_[std::size_t(command_index_)].job;
        ++command_index_;
        command_encoded_ = false;
        const auto it = jobs_.find(job);
        if (it != jobs_.end()) {
            ++it->second.result.done;
            const bool last_of_job = command_index_ >= total || commands_[std::size_t(command_index_)].job != job;
            if (last_of_job)
                it->second.all_queued = true;
            emit jobProgress(job, it->second.result.done, it->second.result.total);
        }
        emit sequenceProgress(command_index_, total);
        if (it != jobs_.end() && it->second.all_queued && it->second.pending == 0)
            finish(job, false);
    }
    if (command_index_ >= total && command_frames_.empty())
        finish_sequence(true, 0);
}

void DeviceSession::finish_sequence(bool complete, int unsent)
{
    sequence_running_ = false;
    const int total = int(commands_.size());
    // Jobs whose requests were not all sent end now: the box went away.  A
    // job of no requests ends with the run.
    std::vector<unsigned long long> ended;
    for (const auto& [id, state] : jobs_)
        if (state.kind == Kind::Sequence && state.result.total == 0)
            ended.push_back(id);
    for (int i = command_index_; i < total; ++i)
        if (ended.empty() || ended.back() != commands_[std::size_t(i)].job)
            ended.push_back(commands_[std::size_t(i)].job);
    command_frames_.clear();
    command_encoded_ = false;
    command_index_ = total;
    for (unsigned long long job : ended) {
        const auto it = jobs_.find(job);
        if (it != jobs_.end()) {
            it->second.all_queued = true;
            finish(job, it->second.result.total > 0);
        }
    }
    emit sequenceFinished(complete, unsent, total);
    if (read_after_sequence_) {
        const auto [scope, job] = *read_after_sequence_;
        read_after_sequence_.reset();
        if (complete)
            start_read(scope, job);
        else
            finish(job, true);
    }
}

void DeviceSession::finish(unsigned long long job_id, bool lost)
{
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end())
        return;
    JobResult result = std::move(it->second.result);
    const Kind kind = it->second.kind;
    jobs_.erase(it);
    result.lost = lost;
    if (kind != Kind::Sequence && kind != Kind::Read)
        result.complete = !lost && !result.withdrawn && result.done == result.total;
    else
        result.complete = !lost && result.done == result.total;
    finished_.push_back(result);
    if (finished_.size() > 64)
        finished_.pop_front();
    emit jobFinished(result);
}

QueuedLink::Withdrawn DeviceSession::withdraw(unsigned long long job_id)
{
    QueuedLink::Withdrawn w;
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end())
        return w;
    unsigned long long first = 0, last = 0;
    for (const Pending& p : pending_)
        if (p.job == job_id) {
            if (!first)
                first = p.ticket;
            last = p.ticket;
        }
    if (first)
        w = link_->withdraw(first, last);
    // The frames taken off leave the pending list; a frame being written
    // stays until its write is reported.
    int removed = 0;
    for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->job == job_id && p->ticket != w.in_flight && p->ticket > link_->frames_written()) {
            p = pending_.erase(p);
            ++removed;
        } else {
            ++p;
        }
    }
    JobState& state = it->second;
    state.pending -= removed;
    if (removed)
        state.result.withdrawn = true;
    state.in_flight_withdrawn = w.in_flight;
    if (state.kind == Kind::Sequence) {
        // Requests not yet taken by the sequencer go too.
        for (auto c = commands_.begin() + std::min<long>(command_index_ + 1, long(commands_.size()));
             c != commands_.end();) {
            if (c->job == job_id) {
                c = commands_.erase(c);
                state.result.withdrawn = true;
            } else {
                ++c;
            }
        }
        state.all_queued = true;
    }
    if (state.pending == 0 && state.all_queued)
        finish(job_id, false);
    return w;
}

// --- reads

Job DeviceSession::read_state(ReadScope scope)
{
    Job job;
    if (!is_connected()) {
        emit message(QStringLiteral("No device connected. Initial data not sent."));
        job.error = QStringLiteral("No device connected.");
        return job;
    }
    job = start_job(Kind::Read, Origin::Program, QStringLiteral("read"), 1);
    // A read in the middle of a sequence would show the box half changed
    // and miss what follows: it waits for the sequence to end.
    if (sequence_running_) {
        if (read_after_sequence_)
            finish(read_after_sequence_->second, false);
        read_after_sequence_ = std::make_pair(scope, job.id);
        return job;
    }
    start_read(scope, job.id);
    return job;
}

void DeviceSession::start_read(ReadScope scope, unsigned long long job)
{
    std::vector<Frame> frames;
    ReadWait wait{job, K_CMD_VERSION, -1, scope == ReadScope::Whole};
    if (scope == ReadScope::Whole) {
        frames = state_read_frames();
        model_.whole_read_started();
    } else if (scope == ReadScope::Summary) {
        frames = {build_read_request(K_CMD_GLOBAL, 0), build_read_request(K_CMD_VERSION, 0)};
    } else {
        for (uint8_t preset = 1; preset <= 6; ++preset)
            frames.push_back(build_read_request(K_CMD_PRESET_NAME, preset));
        wait.last_cmd = K_CMD_PRESET_NAME;
        wait.last_arg = 6;
    }
    // A state read is never refused for a full queue: it goes behind the
    // rest, which is what the user expects to see read back.
    queue(frames, 0);
    reads_.push_back(wait);
    ignoring_ = true;
    const int generation = ++read_generation_;
    scheduler_->call_after(K_IGNORE_WINDOW_MS, this, [this, generation] { end_ignore_window(generation); });
    emit stateReadStarted();
}

void DeviceSession::end_ignore_window(int generation)
{
    if (generation != read_generation_)
        return;
    ignoring_ = false;
    emit ignoreWindowEnded();
}

bool DeviceSession::poll_meters()
{
    if (!is_connected() || !link_->enqueue_poll(build_meter_poll()))
        return false;
    trace_sent({build_meter_poll()});
    return true;
}

// --- the link's side

void DeviceSession::on_report(const QString& text)
{
    if (text.contains(QLatin1String("Ercode"))) {
        emit linkError(text);
        return;
    }
    Report report;
    const std::string raw = text.toStdString();
    const std::string problem = frame_bytes_from_text(raw, report.bytes);
    if (!problem.empty()) {
        emit message(QStringLiteral("Ignored received frame text (%1)").arg(QString::fromStdString(problem)));
        return;
    }
    report.cmd = report.bytes[0];
    report.arg = report.bytes.size() > 1 ? report.bytes[1] : -1;
    if (report.cmd == K_CMD_GLOBAL && (report.arg == K_MODEL_VANTA || report.arg == K_MODEL_ISTRA) &&
        report.arg != model_.model_id()) {
        model_.set_model_id(report.arg);
        emit modelDetected(report.arg);
    }
    std::optional<std::string> text_out;
    try {
        text_out = parse_by_cmd(report.cmd, report.bytes);
    } catch (const std::exception& e) {
        emit message(QStringLiteral("Error decoding a report: %1").arg(QString::fromUtf8(e.what())));
    }
    if (trace_)
        emit traceLine(received_line(report.bytes, text_out ? QString::fromStdString(*text_out) : QString()));
    if (!text_out)
        return;
    report.text = std::move(*text_out);
    if (report.cmd != K_CMD_METERS && report.cmd != K_CMD_AUTOEQ_FFT) {
        report.document = ordered_json::parse(report.text, nullptr, false);
        if (report.document.is_discarded())
            report.document = nullptr;
        model_.take_report(report.cmd, report.document);
    }
    // The version is the last reply of a read.
    bool read_done = false;
    if (!reads_.empty() && report.cmd == reads_.front().last_cmd &&
        (reads_.front().last_arg < 0 || report.arg == reads_.front().last_arg)) {
        const unsigned long long job = reads_.front().job;
        if (reads_.front().whole)
            model_.whole_read_done();
        reads_.pop_front();
        const auto it = jobs_.find(job);
        if (it != jobs_.end())
            it->second.result.done = 1;
        finish(job, false);
        read_done = true;
    }
    emit reportReceived(report);
    if (read_done && clamp_after_read_ && model_.current())
        clamp_to_ceilings();
    if (read_done)
        emit stateReadDone();
}

void DeviceSession::on_frames_written(unsigned long long written)
{
    while (!pending_.empty() && pending_.front().ticket <= written) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        const FrameEffect effect = frame_effect(p.frame, 0);
        JobState* state = nullptr;
        if (p.job) {
            const auto it = jobs_.find(p.job);
            if (it != jobs_.end())
                state = &it->second;
        }
        if (!effect.empty()) {
            model_.take_written(effect, state ? &state->result.changes : nullptr);
            if (!effect.settings.is_null()) {
                BoxChange change;
                change.job = p.job;
                change.origin = state ? state->result.origin : Origin::Program;
                change.channel = frame_channel(p.frame);
                change.settings = effect.settings;
                emit boxChanged(change);
            }
        }
        if (p.frame.size() > 1 && p.frame[0] == K_CMD_BULK_LOAD)
            model_.forget();
        if (!state)
            continue;
        if (state->kind != Kind::Sequence) {
            ++state->result.done;
            emit jobProgress(p.job, state->result.done, state->result.total);
        }
        --state->pending;
        if (state->pending == 0 && state->all_queued)
            finish(p.job, false);
    }
    if (sequence_running_ && !tick_scheduled_)
        schedule_tick();
}

void DeviceSession::on_disconnected()
{
    model_.forget();
    // A frame withdrawn while it was being written and not reported written
    // never reached the box; reads in flight end without their answer.
    for (auto& [id, state] : jobs_) {
        if (state.in_flight_withdrawn && state.in_flight_withdrawn > link_->frames_written()) {
            for (auto p = pending_.begin(); p != pending_.end();) {
                if (p->ticket == state.in_flight_withdrawn) {
                    p = pending_.erase(p);
                    --state.pending;
                } else {
                    ++p;
                }
            }
            state.in_flight_withdrawn = 0;
        }
    }
    std::vector<unsigned long long> ended;
    for (const auto& [id, state] : jobs_)
        if (state.kind == Kind::Read || (state.pending == 0 && state.all_queued))
            ended.push_back(id);
    for (unsigned long long id : ended)
        finish(id, true);
    reads_.clear();
    emit connectionChanged(false);
}

void DeviceSession::on_reconnected()
{
    emit connectionChanged(true);
}

JobResult DeviceSession::wait(const Job& job, int timeout_ms, const std::function<bool()>& stop)
{
    JobResult out;
    out.id = job.id;
    if (!job.ok())
        return out;
    bool done = false;
    const auto c = connect(this, &DeviceSession::jobFinished, this, [&](const JobResult& r) {
        if (r.id == job.id) {
            out = r;
            done = true;
        }
    });
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (done || !is_connected() || elapsed.elapsed() > timeout_ms || (stop && stop()))
            loop.quit();
    });
    if (!jobs_.count(job.id)) {
        disconnect(c);
        for (const JobResult& r : finished_)
            if (r.id == job.id)
                return r;
        return out;
    }
    check.start();
    loop.exec();
    disconnect(c);
    if (!done) {
        const auto it = jobs_.find(job.id);
        if (it != jobs_.end()) {
            out = it->second.result;
            out.lost = !is_connected();
        }
    }
    return out;
}
