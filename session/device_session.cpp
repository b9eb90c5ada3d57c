#include "device_session.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

#include "box_document.h"
#include "frame_trace.h"
#include "hid_thread.h"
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

bool frame_from_text(const QString& text, Frame& out)
{
    out.clear();
    const QString body = text.trimmed();
    if (!body.startsWith(QLatin1Char('[')) || !body.endsWith(QLatin1Char(']')))
        return false;
    const QStringList parts = body.mid(1, body.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() > int(K_OUT_FRAME_SIZE))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return false;
        out.push_back(uint8_t(v));
    }
    return !out.empty();
}

void bind_link(HIDThread* link, DeviceSession* session)
{
    QObject::connect(link, &HIDThread::requestReceived, session, &DeviceSession::on_report, Qt::QueuedConnection);
    QObject::connect(link, &HIDThread::framesWritten, session, &DeviceSession::on_frames_written, Qt::QueuedConnection);
    QObject::connect(link, &HIDThread::deviceDisconnected, session, &DeviceSession::on_disconnected,
                     Qt::QueuedConnection);
    QObject::connect(link, &HIDThread::reconnected, session, &DeviceSession::on_reconnected, Qt::QueuedConnection);
}

DeviceSession::DeviceSession(QueuedLink* link, Scheduler* scheduler, QObject* parent)
    : QObject(parent), link_(link), scheduler_(scheduler), state_(ordered_json::object())
{
    if (!scheduler_) {
        own_scheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = own_scheduler_.get();
    }
}

DeviceSession::~DeviceSession() = default;

bool DeviceSession::is_connected() const
{
    return link_ && link_->is_connected();
}

unsigned long long DeviceSession::frames_written() const
{
    return link_ ? link_->frames_written() : 0;
}

int DeviceSession::queued_frames() const
{
    return link_ ? link_->queued_frames() : 0;
}

void DeviceSession::trace_sent(const std::vector<Frame>& frames)
{
    if (!trace_)
        return;
    for (const Frame& f : frames)
        emit traceLine(sent_line(f));
}

void DeviceSession::note_queued(const std::vector<Frame>& frames)
{
    if (frames == state_read_frames()) {
        whole_read_open_ = true;
        whole_read_done_ = false;
        return;
    }
    for (const Frame& f : frames) {
        const bool zero = std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; });
        const bool read = !f.empty() && f[0] >= K_CMD_GLOBAL && f[0] <= K_CMD_VERSION;
        if (!zero && !read) {
            whole_read_open_ = false;
            whole_read_done_ = false;
            return;
        }
    }
}

bool DeviceSession::state_current() const
{
    return whole_read_done_ && is_connected() && has_settings();
}

DeviceSession::Queued DeviceSession::queue_frames(const std::vector<Frame>& frames)
{
    Queued q;
    if (!is_connected()) {
        q.error = QStringLiteral("No device connected.");
        return q;
    }
    if (link_->queued_frames() + int(frames.size()) > K_LINK_QUEUE_MAX_FRAMES) {
        q.error = QStringLiteral("The box is still busy with earlier settings (%1 waiting); try again shortly.")
                      .arg(link_->queued_frames());
        return q;
    }
    for (const Frame& f : frames)
        q.last_ticket = link_->enqueue(f);
    q.frames = int(frames.size());
    q.ok = true;
    note_queued(frames);
    trace_sent(frames);
    return q;
}

DeviceSession::Queued DeviceSession::send_request(const std::string& request)
{
    Queued q;
    if (holds_factory_reset(request)) {
        q.error = QStringLiteral("A factory reset is not sent as a request.");
        return q;
    }
    std::vector<Frame> frames;
    try {
        frames = parse_data(request).first;
    } catch (const std::exception& e) {
        q.error = QStringLiteral("The request could not be encoded: %1").arg(QString::fromUtf8(e.what()));
        return q;
    }
    // Items the encoder does not know turn into nothing or into all-zero
    // frames; a request made only of those is refused rather than sent.
    const Frame zero = build_zero_frame();
    bool any = false;
    for (const Frame& f : frames)
        any = any || f != zero;
    if (!any) {
        q.error = QStringLiteral("The request holds no setting the box knows: %1")
                      .arg(QString::fromStdString(request.substr(0, 200)));
        return q;
    }
    return queue_frames(frames);
}

unsigned long long DeviceSession::enqueue(const std::vector<Frame>& frames)
{
    unsigned long long ticket = 0;
    for (const Frame& f : frames)
        ticket = link_->enqueue(f);
    note_queued(frames);
    trace_sent(frames);
    return ticket;
}

bool DeviceSession::enqueue_poll(const Frame& frame)
{
    if (!link_->enqueue_poll(frame))
        return false;
    trace_sent({frame});
    return true;
}

bool DeviceSession::poll_meters()
{
    return is_connected() && enqueue_poll(build_meter_poll());
}

void DeviceSession::read_state(ReadScope scope)
{
    if (!is_connected()) {
        emit message(QStringLiteral("No device connected. Initial data not sent."));
        return;
    }
    // A read in the middle of a sequence would show the box half changed
    // and miss what follows: it waits for the sequence to end.
    if (sequence_running_) {
        read_after_sequence_ = true;
        read_after_scope_ = scope;
        return;
    }
    read_after_sequence_ = false;
    std::vector<Frame> frames;
    read_last_cmd_ = K_CMD_VERSION;
    read_last_arg_ = -1;
    if (scope == ReadScope::Whole) {
        frames = state_read_frames();
    } else if (scope == ReadScope::Summary) {
        frames = {build_read_request(K_CMD_GLOBAL, 0), build_read_request(K_CMD_VERSION, 0)};
    } else {
        for (uint8_t preset = 1; preset <= 6; ++preset)
            frames.push_back(build_read_request(K_CMD_PRESET_NAME, preset));
        read_last_cmd_ = K_CMD_PRESET_NAME;
        read_last_arg_ = 6;
    }
    // A state read is never refused for a full queue: it goes behind the
    // rest, which is what the user expects to see read back.
    enqueue(frames);
    reading_ = true;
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
    if (reading_) {
        reading_ = false;
        emit stateReadDone();
    }
}

void DeviceSession::start_sequence(const std::vector<std::string>& commands)
{
    if (!sequence_running_ || command_index_ >= int(commands_.size())) {
        commands_.clear();
        command_index_ = 0;
    }
    commands_.insert(commands_.end(), commands.begin(), commands.end());
    pending_frames_.clear();
    command_encoded_ = false;
    sequence_running_ = true;
    sequence_lost_ = false;
    schedule_tick();
}

int DeviceSession::sequence_unsent() const
{
    if (!sequence_running_)
        return 0;
    const int requests = int(commands_.size()) - command_index_ - (command_encoded_ ? 1 : 0);
    return int(pending_frames_.size()) + std::max(0, requests);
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
        try {
            pending_frames_ = parse_data(commands_[std::size_t(command_index_)]).first;
        } catch (const std::exception& e) {
            emit message(
                QStringLiteral("Error encoding command '%1': %2")
                    .arg(QString::fromStdString(commands_[std::size_t(command_index_)]), QString::fromUtf8(e.what())));
            pending_frames_.clear();
        }
    }
    if (!pending_frames_.empty()) {
        sequence_last_ticket_ = enqueue({pending_frames_.front()});
        pending_frames_.erase(pending_frames_.begin());
    }
    if (pending_frames_.empty() && command_index_ < total) {
        // The last command counts as done once its frames are on the wire.
        if (command_index_ + 1 == total && link_->frames_written() < sequence_last_ticket_)
            return;
        ++command_index_;
        command_encoded_ = false;
        emit sequenceProgress(command_index_, total);
    }
    if (command_index_ >= total && pending_frames_.empty())
        finish_sequence(true, 0);
}

void DeviceSession::finish_sequence(bool complete, int unsent)
{
    sequence_running_ = false;
    sequence_lost_ = !complete;
    const int total = int(commands_.size());
    pending_frames_.clear();
    command_encoded_ = false;
    command_index_ = total;
    emit sequenceFinished(complete, unsent, total);
    if (read_after_sequence_) {
        read_after_sequence_ = false;
        if (complete)
            read_state(read_after_scope_);
    }
}

DeviceSession::Queued DeviceSession::bulk_load(const ordered_json& document)
{
    Queued q;
    std::vector<Frame> packets;
    try {
        packets = json_to_binary_bulk(document, model_ == K_MODEL_ISTRA ? 1 : 0);
    } catch (const std::exception& e) {
        q.error = QStringLiteral("The configuration could not be packed: %1").arg(QString::fromUtf8(e.what()));
        return q;
    }
    if (packets.empty()) {
        q.error = QStringLiteral("The configuration could not be packed.");
        return q;
    }
    return queue_frames(packets);
}

void DeviceSession::on_frames_written(unsigned long long)
{
    if (sequence_running_ && !tick_scheduled_)
        schedule_tick();
}

void DeviceSession::on_disconnected()
{
    whole_read_open_ = false;
    whole_read_done_ = false;
    emit connectionChanged(false);
}

void DeviceSession::on_reconnected()
{
    emit connectionChanged(true);
}

namespace {

// Later reports replace earlier values; lists merge entry by entry, and
// nulls (places a one-channel report leaves open) change nothing.
void merge_into(ordered_json& into, const ordered_json& from)
{
    if (from.is_null())
        return;
    if (into.is_object() && from.is_object()) {
        for (auto it = from.begin(); it != from.end(); ++it)
            merge_into(into[it.key()], it.value());
        return;
    }
    if (into.is_array() && from.is_array()) {
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (i < into.size())
                merge_into(into[i], from[i]);
            else
                into.push_back(from[i]);
        }
        return;
    }
    into = from;
}

}  // namespace

void DeviceSession::merge_document(int cmd, const std::string& text)
{
    ordered_json doc;
    try {
        doc = ordered_json::parse(text);
    } catch (const std::exception&) {
        return;
    }
    if (!doc.is_object() || !doc.contains("context") || !doc["context"].is_object())
        return;
    const ordered_json& ctx = doc["context"];
    if (cmd == K_CMD_PRESET_NAME) {
        if (ctx.contains("presetRename") && ctx["presetRename"].is_object()) {
            const ordered_json& r = ctx["presetRename"];
            if (r.value("index", ordered_json()).is_number_integer() && r.value("name", ordered_json()).is_string())
                preset_names_[r["index"].get<int>()] = QString::fromStdString(r["name"].get<std::string>());
        }
        return;
    }
    if (cmd == K_CMD_METERS || cmd == K_CMD_AUTOEQ_FFT)
        return;  // live values, not settings
    merge_into(state_, ctx);
}

std::optional<std::string> DeviceSession::decode_report(const QString& text)
{
    Frame report;
    const bool bytes_ok = frame_from_text(text, report);
    const int cmd = bytes_ok ? report[0] : -1;
    if (cmd == K_CMD_GLOBAL && report.size() > 1) {
        const int id = report[1];
        if ((id == K_MODEL_VANTA || id == K_MODEL_ISTRA) && id != model_) {
            model_ = id;
            emit modelDetected(id);
        }
    }
    std::optional<std::string> document;
    try {
        document = parse_url(text.toStdString());
    } catch (const std::exception& e) {
        emit message(QStringLiteral("Error decoding a report: %1").arg(QString::fromUtf8(e.what())));
    }
    if (trace_ && bytes_ok)
        emit traceLine(received_line(report, document ? QString::fromStdString(*document) : QString()));
    if (document) {
        merge_document(cmd, *document);
        if (cmd == K_CMD_VERSION)
            firmware_version_ = QString::fromStdString(state_.value("deviceVersion", std::string()));
        if (cmd == K_CMD_BASS)
            bass_document_ = ordered_json::parse(*document, nullptr, false);
        // The version is the last reply of a whole read: what was queued
        // before the read is in it, and nothing that changes a setting was
        // queued after it.
        if (cmd == K_CMD_VERSION && whole_read_open_) {
            whole_read_open_ = false;
            whole_read_done_ = true;
        }
    }
    return document;
}

void DeviceSession::on_report(const QString& text)
{
    if (text.contains(QLatin1String("Ercode"))) {
        emit message(text);
        return;
    }
    const std::optional<std::string> document = decode_report(text);
    if (!document)
        return;
    Frame report;
    frame_from_text(text, report);
    const int cmd = report.empty() ? -1 : report[0];
    emit documentReady(cmd, QString::fromStdString(*document));
    if (reading_ && cmd == read_last_cmd_ &&
        (read_last_arg_ < 0 || (report.size() > 1 && report[1] == read_last_arg_))) {
        reading_ = false;
        emit stateReadDone();
    }
}

bool DeviceSession::has_settings() const
{
    auto known = [](const ordered_json& o, const char* key) { return o.contains(key) && !o[key].is_null(); };
    if (!known(state_, "srcSel") || !known(state_, "masterVol") || !known(state_, "masterMute"))
        return false;
    if (!state_.contains("channels") || !state_["channels"].is_array() ||
        int(state_["channels"].size()) < output_count())
        return false;
    for (int c = 0; c < output_count(); ++c) {
        const ordered_json& ch = state_["channels"][std::size_t(c)];
        if (!ch.is_object())
            return false;
        for (const char* key : {"chname", "driver", "group", "Vol", "input"})
            if (!known(ch, key))
                return false;
    }
    return true;
}

ordered_json DeviceSession::config_document() const
{
    // The merged reports hold the global, channel, band and bass settings in
    // one context.
    const ordered_json reported{{"context", state_}};
    ordered_json doc = box_document(reported, reported, reported, reported);
    ordered_json& channels = doc["context"]["channels"];
    while (channels.size() > std::size_t(output_count()))
        channels.erase(channels.size() - 1);
    return doc;
}
