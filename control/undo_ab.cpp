#include "undo_ab.h"

#include <QTimer>
#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>

#include "capped_log.h"
#include "document_compare.h"
#include "document_file.h"
#include "log_text.h"
#include "mirror.h"
#include "person.h"
#include "utils.h"

using ordered_json = nlohmann::ordered_json;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

void log(const QString& text)
{
    write_log_line(now_text() + ": " + text.toStdString());
}

std::string model_name(int model)
{
    return model == DeviceSession::K_MODEL_ISTRA ? "ISTRA" : model == DeviceSession::K_MODEL_VANTA ? "VANTA" : "";
}

// One id per program run: a slot stored in another run is from an older
// session of the box.
std::string run_id()
{
    static const std::string id = QString::number(QDateTime::currentMSecsSinceEpoch(), 36).toStdString() + "-" +
        QString::number(QRandomGenerator::global()->generate(), 36).toStdString();
    return id;
}

}  // namespace

UndoAb::UndoAb(DeviceSession* session, Person* person, const std::filesystem::path& data_dir, QObject* parent)
    : QObject(parent), session_(session), person_(person), slots_(data_dir)
{
    connect(session_, &DeviceSession::jobFinished, this, &UndoAb::on_job_finished);
    // The model changes with every frame written and every reply: the
    // "edited" mark follows.
    connect(session_, &DeviceSession::stateReadDone, this, &UndoAb::historyChanged);
}

ordered_json UndoAb::box() const
{
    return session_->config_document();
}

CompareOptions UndoAb::compare_options(bool absent_means_default) const
{
    CompareOptions o;
    o.output_channels = session_->output_count();
    o.absent_means_default = absent_means_default;
    return o;
}

bool UndoAb::box_ready(const QString& what)
{
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("No box connected: %1 needs the box.").arg(what), true);
        return false;
    }
    if (!session_->box().has_settings()) {
        person_->notify(QStringLiteral("Not done: the box has not reported all its settings yet (%1).").arg(what), true);
        return false;
    }
    if (busy()) {
        person_->notify(QStringLiteral("%1 is still being sent; try again in a moment.").arg(busy_what_), true);
        return false;
    }
    return true;
}

void UndoAb::record_changes(const ChangeSet& changes, bool gesture, const std::string& label)
{
    if (changes.empty())
        return;
    UndoStep step;
    step.previous = changes.previous();
    step.next = changes.next();
    step.label = label;
    if (touched_settings(step.next).empty())
        return;  // only settings the box had not reported: nothing to go back to
    if (gesture) {
        const std::vector<std::string> touched = touched_controls(step.next);
        const bool same = gesture_ != 0 && touched == last_touched_ && last_step_.isValid() &&
            last_step_.elapsed() < K_GESTURE_GAP_MS;
        if (!same)
            ++gesture_;
        last_touched_ = touched;
        last_step_.start();
        step.gesture = gesture_;
    } else {
        history_.close_gesture();
        last_touched_.clear();
        step.gesture = 0;
    }
    history_.record(std::move(step));
    emit historyChanged();
}

void UndoAb::record_bulk_step(const QString& label, const QString& backup_path)
{
    UndoStep step;
    step.label = label.toStdString();
    step.backup_path = backup_path.toStdString();
    history_.close_gesture();
    last_touched_.clear();
    history_.record(std::move(step));
    emit historyChanged();
}

void UndoAb::undo()
{
    // Keys pressed while a step is on its way are kept and done in turn.
    if (busy() && session_->is_connected()) {
        if (waiting_.size() < K_WAITING_MAX)
            waiting_.push_back(true);
        return;
    }
    if (!history_.can_undo()) {
        person_->notify(QStringLiteral("Nothing to undo"));
        return;
    }
    if (!box_ready(QStringLiteral("undo")))
        return;
    std::optional<UndoStep> step = history_.undo();
    emit historyChanged();
    if (step->is_bulk()) {
        if (!restore_bulk_step(*step)) {
            history_.redo();  // cancelled or failed: the step stays where it was
            emit historyChanged();
        }
        return;
    }
    const QString what = QStringLiteral("Undo %1").arg(q(step->label));
    if (!send_values(step->previous, what, {})) {
        history_.redo();
        emit historyChanged();
    }
}

void UndoAb::redo()
{
    if (busy() && session_->is_connected()) {
        if (waiting_.size() < K_WAITING_MAX)
            waiting_.push_back(false);
        return;
    }
    if (!history_.can_redo()) {
        person_->notify(QStringLiteral("Nothing to redo"));
        return;
    }
    if (!box_ready(QStringLiteral("redo")))
        return;
    std::optional<UndoStep> step = history_.redo();
    if (step->is_bulk()) {
        // The operation itself is not repeated; its result is not kept.
        person_->notify(QStringLiteral("\"%1\" cannot be redone: load or recall it again.").arg(q(step->label)), true);
        history_.undo();
        emit historyChanged();
        return;
    }
    emit historyChanged();
    const QString what = QStringLiteral("Redo %1").arg(q(step->label));
    if (!send_values(step->next, what, {})) {
        history_.undo();
        emit historyChanged();
    }
}

// The values of one side of a step, as the differences from what the box
// holds now, sent as one paced sequence.
bool UndoAb::send_values(const ordered_json& values, const QString& what, std::function<void(const JobResult&)> then)
{
    const ordered_json from = box();
    const ordered_json to = overlay_documents(from, values);
    const DocumentDiff diff = compare_documents(from, to, compare_options(false));
    if (!diff.ok) {
        log(QStringLiteral("%1 not sent: %2").arg(what, q(diff.error)));
        person_->notify(QStringLiteral("%1 could not be sent: %2").arg(what, q(diff.error)), true);
        return false;
    }
    const std::vector<std::string> requests = difference_requests(diff, from, to);
    log(QStringLiteral("%1: %2 request(s)").arg(what).arg(requests.size()));
    if (requests.empty()) {
        person_->notify(QStringLiteral("%1 (the box already holds it)").arg(what));
        if (then)
            then(JobResult{});
        return true;
    }
    const Job job = session_->send_sequence(requests, face, what);
    last_refusal = job.refusal;
    if (!job.ok()) {
        person_->notify(QStringLiteral("%1 could not be sent: %2").arg(what, job.error), true);
        return false;
    }
    busy_job_ = job.id;
    busy_what_ = what;
    on_busy_done_ = std::move(then);
    emit historyChanged();
    return true;
}

void UndoAb::on_job_finished(const JobResult& result)
{
    if (result.id != busy_job_)
        return;
    busy_job_ = 0;
    auto then = std::move(on_busy_done_);
    on_busy_done_ = nullptr;
    const QString what = busy_what_;
    if (result.complete) {
        if (!then)
            person_->notify(what);
        emit sequenceEnded(what, true, result.total, result.total);
    } else {
        const int sent = std::clamp(result.done, 0, result.total);
        log(QStringLiteral("Box lost during \"%1\": %2 of %3 settings sent, %4 not sent")
                .arg(what)
                .arg(sent)
                .arg(result.total)
                .arg(result.total - sent));
        person_->notify(QStringLiteral("The box was disconnected during \"%1\": %2 of %3 settings were sent, "
                                       "%4 were not.")
                            .arg(what)
                            .arg(sent)
                            .arg(result.total)
                            .arg(result.total - sent),
                        true);
        emit sequenceEnded(what, false, sent, result.total);
    }
    if (then)
        then(result);
    emit historyChanged();
    if (!result.complete)
        waiting_.clear();  // the box went away: the presses are not done later
    if (!waiting_.empty() && !busy()) {
        const bool undo_next = waiting_.front();
        waiting_.pop_front();
        QTimer::singleShot(0, this, [this, undo_next] { undo_next ? undo() : redo(); });
    }
}

bool UndoAb::restore_bulk_step(const UndoStep& step)
{
    const QString path = q(*step.backup_path);
    Question question;
    question.title = QStringLiteral("Undo");
    question.text =
        QStringLiteral("\"%1\" changed many settings at once. Undo it by restoring the backup made before it?\n\n%2")
            .arg(q(step.label), path);
    question.tone = Tone::Question;
    question.buttons = Question::Buttons::YesCancel;
    if (!person_->ask(question))
        return false;
    return restore_backup && restore_backup(path);
}

void UndoAb::store(AbSlot slot)
{
    const QString name = QString::fromLatin1(ab_slot_name(slot));
    if (!session_->box().has_settings()) {
        person_->notify(QStringLiteral("Not stored as %1: the box has not reported all its settings yet.").arg(name),
                        true);
        return;
    }
    SlotInfo info;
    info.model = model_name(session_->model());
    info.firmware = session_->firmware_version().toStdString();
    info.stored = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    info.session = run_id();
    const std::string error = slots_.store(slot, box(), info);
    if (!error.empty()) {
        log(QStringLiteral("Slot %1 not stored: %2").arg(name, q(error)));
        person_->tell(Tone::Warning, QStringLiteral("A/B"),
                      QStringLiteral("The settings could not be stored as %1.\n\n%2").arg(name, q(error)));
        return;
    }
    live_document_.reset();
    info_[slot == AbSlot::A ? 0 : 1].reset();
    log(QStringLiteral("Stored as %1").arg(name));
    person_->notify(QStringLiteral("Stored as %1").arg(name));
    emit historyChanged();
}

void UndoAb::switch_slot()
{
    switch_to(slots_.other());
}

void UndoAb::switch_to(AbSlot slot)
{
    const QString name = QString::fromLatin1(ab_slot_name(slot));
    if (!slots_.has(slot)) {
        person_->notify(QStringLiteral("Slot %1 is empty: store the settings as %1 first.").arg(name), true);
        return;
    }
    if (!box_ready(QStringLiteral("switching to %1").arg(name)))
        return;
    // A slot holds one box's settings: another model cannot take them, and
    // another box (or an older session) is asked about first.
    if (const std::optional<SlotInfo>& info = slot_info(slot)) {
        const std::string here = model_name(session_->model());
        if (!info->model.empty() && !here.empty() && info->model != here) {
            person_->tell(Tone::Warning, QStringLiteral("A/B"),
                          QStringLiteral("Slot %1 holds the settings of a %2 (stored %3); this box is a %4. "
                                         "Nothing was sent.")
                              .arg(name, q(info->model), q(info->stored), q(here)));
            return;
        }
        const std::string firmware = session_->firmware_version().toStdString();
        QString why;
        if (!info->firmware.empty() && !firmware.empty() && info->firmware != firmware)
            why = QStringLiteral("It was stored from a box with firmware %1; this box has %2.")
                      .arg(q(info->firmware), q(firmware));
        else if (info->session != run_id())
            why = QStringLiteral("It was stored %1, before the program was last started.").arg(q(info->stored));
        if (!why.isEmpty()) {
            Question question;
            question.title = QStringLiteral("A/B");
            question.text = QStringLiteral("Switch to slot %1?\n\n%2").arg(name, why);
            question.tone = Tone::Question;
            if (!person_->ask(question))
                return;
        }
    }
    const ordered_json from = box();
    const AbSwitch sw = slots_.prepare_switch(slot, from, compare_options(true));
    if (!sw.ok) {
        log(QStringLiteral("Switch to %1 refused: %2").arg(name, q(sw.error)));
        person_->tell(Tone::Warning, QStringLiteral("A/B"),
                      QStringLiteral("Slot %1 cannot be used; nothing was sent.\n\n%2").arg(name, q(sw.error)));
        return;
    }
    const QString what = QStringLiteral("Switch to %1").arg(name);
    log(QStringLiteral("%1: %2 setting(s) differ, %3 request(s)")
            .arg(what)
            .arg(sw.diff.count())
            .arg(sw.requests.size()));
    if (sw.requests.empty()) {
        slots_.switched(slot);
        live_document_.reset();
        person_->notify(QStringLiteral("Switched to %1 (nothing differed)").arg(name));
        emit historyChanged();
        return;
    }
    const Job job = session_->send_sequence(sw.requests, Origin::Window, what);
    if (!job.ok()) {
        person_->notify(QStringLiteral("%1 could not be sent: %2").arg(what, job.error), true);
        return;
    }
    busy_job_ = job.id;
    busy_what_ = what;
    const int count = int(sw.requests.size());
    on_busy_done_ = [this, slot, name, count](const JobResult& r) {
        // The switch is a step of its own: undo goes back to what the box held.
        record_changes(r.changes, false, "switch to " + std::string(ab_slot_name(slot)));
        if (!r.complete)
            return;
        slots_.switched(slot);
        live_document_.reset();
        person_->notify(QStringLiteral("Switched to %1: %2 setting(s) sent").arg(name).arg(count));
    };
    emit historyChanged();
}

const std::optional<SlotInfo>& UndoAb::slot_info(AbSlot slot) const
{
    std::optional<std::optional<SlotInfo>>& cached = info_[slot == AbSlot::A ? 0 : 1];
    if (!cached)
        cached = slots_.info(slot);
    return *cached;
}

std::string UndoAb::page_state() const
{
    ordered_json s = ordered_json::object();
    s["undo"] = history_.undo_label();
    s["redo"] = history_.redo_label();
    const std::optional<AbSlot> live = slots_.live();
    s["live"] = live ? ab_slot_name(*live) : "";
    s["edited"] = edited();
    s["hasA"] = slots_.has(AbSlot::A);
    s["hasB"] = slots_.has(AbSlot::B);
    for (AbSlot slot : {AbSlot::A, AbSlot::B}) {
        if (const std::optional<SlotInfo>& info = slot_info(slot))
            s[slot == AbSlot::A ? "infoA" : "infoB"] =
                ordered_json{{"model", info->model}, {"firmware", info->firmware}, {"stored", info->stored}};
    }
    s["busy"] = busy();
    return s.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool UndoAb::edited() const
{
    const std::optional<AbSlot> live = slots_.live();
    if (!live || busy())
        return false;
    if (!live_document_) {
        const DocumentRead read = slots_.read(*live);
        if (!read.ok())
            return true;
        live_document_ = read.document;
    }
    const DocumentDiff diff = compare_documents(*live_document_, box(), compare_options(true));
    return !diff.ok || !diff.empty();
}
