#include "box_control.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <exception>

#include "box_backups.h"
#include "capped_log.h"
#include "config_file.h"
#include "document.h"
#include "document_file.h"
#include "document_requests.h"
#include "log_text.h"
#include "mirror.h"
#include "parser_html.h"
#include "person.h"
#include "settings.h"
#include "utils.h"
#include "validation.h"
#include "wire_values.h"

using nlohmann::ordered_json;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The name part of a reason: "load-living-room".
QString reason_for_file(const QString& prefix, const QString& file)
{
    return prefix + QLatin1Char('-') + QFileInfo(file).completeBaseName();
}

std::filesystem::path data_folder(std::filesystem::path given)
{
    if (!given.empty())
        return given;
    try {
        return path_from_utf8(get_user_data_dir());
    } catch (const std::exception& e) {
        write_log_line(now_text() + ": No user data folder for backups and the A/B slots: " + e.what());
        return {};
    }
}

// The first whole number of an "autoeq" item that asks for a reset (2).
bool is_autoeq_reset(const std::string& request)
{
    if (request.find("autoeq") == std::string::npos)
        return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = request.find('&', from);
        const std::string item = request.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        const std::size_t eq = item.find('=');
        if (item.find("autoeq") != std::string::npos && eq != std::string::npos) {
            const std::size_t end = item.find('=', eq + 1);
            const auto value = parse_integer_text(item.substr(eq + 1, end == std::string::npos ? end : end - eq - 1));
            if (value && *value == 2)
                return true;
        }
        if (cut == std::string::npos)
            return false;
        from = cut + 1;
    }
}

}  // namespace

BoxControl::BoxControl(DeviceSession* session, Person* person, std::filesystem::path data_dir, QObject* parent)
    : QObject(parent), session_(session), person_(person), data_dir_(data_folder(std::move(data_dir)))
{
    undo_ab_ = std::make_unique<UndoAb>(session_, person_, data_dir_);
    undo_ab_->restore_backup = [this](const QString& path) {
        restore_backup(path);
        return true;
    };
    read_timer_ = new QTimer(this);
    read_timer_->setSingleShot(true);
    connect(read_timer_, &QTimer::timeout, this, [this] { session_->read_state(); });
    connect(session_, &DeviceSession::jobFinished, this, &BoxControl::on_job_finished);
    connect(session_, &DeviceSession::jobProgress, this, [this](unsigned long long job, int done, int total) {
        const auto it = job_hooks_.find(job);
        if (it == job_hooks_.end() || total <= 0)
            return;
        const auto op = ops_.find(it->second.op);
        if (op != ops_.end() && op->second.bulk)
            emit bulkProgress(done * 100 / total);
    });
    // A bulk load that the box was lost in: its packets stay queued and go
    // out once the box is back (a box that stayed powered takes the rest).
    connect(session_, &DeviceSession::connectionChanged, this, [this](bool connected) {
        if (connected)
            return;
        for (auto& [id, op] : ops_) {
            if (!op.bulk || op.running == 0)
                continue;
            person_->notify(QStringLiteral("The box was disconnected while loading %1: %2 of %3 packets had reached "
                                           "it. The rest is sent when the box is back; the page then shows what "
                                           "it holds.")
                                .arg(op.label)
                                .arg(op.outcome.sent)
                                .arg(op.outcome.total),
                            true);
        }
    });
}

void BoxControl::log(const QString& text) const
{
    write_log_line(now_text() + ": " + text.toStdString());
}

bool BoxControl::read_scheduled() const
{
    return read_timer_->isActive();
}

void BoxControl::read_later(int ms)
{
    read_timer_->start(ms);
    emit readScheduled(ms);
}

// --- operations and jobs

unsigned long long BoxControl::open_operation(const QString& label, const QString& backup, bool bulk, Done done)
{
    const unsigned long long id = next_op_++;
    last_op_ = id;
    Operation& op = ops_[id];
    op.label = label;
    op.backup = backup;
    op.bulk = bulk;
    op.origin = face_;
    op.outcome.backup = backup;
    op.done = std::move(done);
    return id;
}

void BoxControl::add_job(unsigned long long op, const Job& job, std::function<void(const JobResult&)> then)
{
    job_hooks_[job.id] = JobHook{op, std::move(then)};
    const auto it = ops_.find(op);
    if (it != ops_.end()) {
        ++it->second.running;
        it->second.outcome.total += job.frames;
    }
}

void BoxControl::close_operation(unsigned long long op)
{
    const auto it = ops_.find(op);
    if (it == ops_.end())
        return;
    it->second.closed = true;
    maybe_finish(op);
}

void BoxControl::on_job_finished(const JobResult& result)
{
    const auto change = change_jobs_.find(result.id);
    if (change != change_jobs_.end()) {
        Done done = std::move(change->second);
        change_jobs_.erase(change);
        const bool gesture = result.origin == Origin::Page;
        undo_ab_->record_changes(result.changes, gesture);
        if (done) {
            Outcome o;
            o.end = result.complete ? Outcome::End::Done : Outcome::End::Lost;
            o.sent = result.done;
            o.total = result.total;
            done(o);
        }
        return;
    }
    const auto hook = job_hooks_.find(result.id);
    if (hook == job_hooks_.end())
        return;
    JobHook h = std::move(hook->second);
    job_hooks_.erase(hook);
    const auto it = ops_.find(h.op);
    if (it != ops_.end()) {
        Operation& op = it->second;
        --op.running;
        op.changes.merge(result.changes);
        if (result.done > 0)
            op.sent_any = true;
        op.outcome.sent += result.done;
        if (!result.complete && op.outcome.end == Outcome::End::Done)
            op.outcome.end = result.lost ? Outcome::End::Lost : Outcome::End::Failed;
    }
    if (h.then)
        h.then(result);
    maybe_finish(h.op);
}

void BoxControl::maybe_finish(unsigned long long id)
{
    const auto it = ops_.find(id);
    if (it == ops_.end() || !it->second.closed || it->second.running > 0)
        return;
    Operation op = std::move(it->second);
    ops_.erase(it);
    if (open_op_ == id)
        open_op_ = 0;
    if (op.bulk) {
        // Undoing it restores the backup; an operation that sent nothing
        // leaves nothing to undo.
        if (op.sent_any && !op.backup.isEmpty())
            undo_ab_->record_bulk_step(op.label, op.backup);
        else if (!op.backup.isEmpty())
            log(QStringLiteral("Nothing reached the box for %1: no undo step (the backup stays in %2)")
                    .arg(op.label, op.backup));
    } else {
        undo_ab_->record_changes(op.changes, false, op.label.toStdString());
    }
    last_outcome_ = op.outcome;
    emit operationEnded(op.label, op.outcome);
    if (op.done)
        op.done(op.outcome);
}

void BoxControl::ensure_current(std::function<void(bool ok, const QString& why)> then)
{
    // Changes sent just before are part of the box as it is: their frames
    // reach it first.
    if (session_->is_connected() && session_->unsent_frames() > 0) {
        auto* timer = new QTimer(this);
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        connect(timer, &QTimer::timeout, this, [this, timer, elapsed, then = std::move(then)]() mutable {
            if (session_->unsent_frames() > 0 && session_->is_connected() && elapsed->elapsed() < K_READ_WAIT_MS)
                return;
            timer->stop();
            timer->deleteLater();
            if (session_->unsent_frames() > 0 && session_->is_connected()) {
                then(false, QStringLiteral("the box is still busy with earlier settings"));
                return;
            }
            ensure_current(std::move(then));
        });
        timer->start(20);
        return;
    }
    if (session_->state_current()) {
        then(true, QString());
        return;
    }
    if (!session_->is_connected()) {
        then(false, QStringLiteral("the box is not connected, so its settings could not be read"));
        return;
    }
    after_read(std::move(then));
}

void BoxControl::back_up(const QString& reason, std::function<void(bool go_on, const QString& path)> then)
{
    log(QStringLiteral("Backing up the box before %1").arg(reason));
    ensure_current([this, reason, then = std::move(then)](bool ok, const QString& why) {
        BoxBackups backups(session_, data_dir_);
        BoxBackups::Written written;
        if (ok) {
            written = backups.write(reason.toStdString());
            last_backup_write_ms_ = written.write_ms;
        } else {
            written.error = QStringLiteral("The backup was not made: %1.").arg(why);
        }
        if (written.ok) {
            log(QStringLiteral("Backup written to %1 (%2 ms)").arg(written.path).arg(written.write_ms, 0, 'f', 1));
            then(true, written.path);
            return;
        }
        log(written.error);
        Question question;
        question.title = QStringLiteral("Backup Failed");
        question.text = written.error +
            QStringLiteral("\n\nGo on without a backup? The box's present settings cannot be restored afterwards.");
        const bool go_on = person_->ask(question);
        log(go_on ? QStringLiteral("Going on without a backup") : QStringLiteral("Stopped: no backup"));
        then(go_on, QString());
    });
}

bool BoxControl::back_up_now(const QString& reason, QString* path)
{
    log(QStringLiteral("Backing up the box before %1").arg(reason));
    BoxBackups backups(session_, data_dir_);
    const BoxBackups::Written written = backups.write(reason.toStdString());
    last_backup_write_ms_ = written.write_ms;
    if (written.ok) {
        log(QStringLiteral("Backup written to %1 (%2 ms)").arg(written.path).arg(written.write_ms, 0, 'f', 1));
        if (path)
            *path = written.path;
        return true;
    }
    log(written.error);
    Question question;
    question.title = QStringLiteral("Backup Failed");
    question.text = written.error +
        QStringLiteral("\n\nGo on without a backup? The box's present settings cannot be restored afterwards.");
    return person_->ask(question);
}

// --- single changes

void BoxControl::apply_change(const std::string& request, Origin origin, Done done)
{
    auto fail = [&](Outcome::End end, const QString& message) {
        if (done) {
            Outcome o;
            o.end = end;
            o.message = message;
            done(o);
        }
    };
    if (!session_->is_connected())
        return fail(Outcome::End::NoBox, QStringLiteral("No device connected."));
    if (whole_box_running_) {
        person_->notify(QStringLiteral("The presets are being read or restored: the change was not sent. Make it "
                                       "again once that has ended."),
                        true);
        return fail(Outcome::End::Refused, QStringLiteral("The presets are being read or restored."));
    }
    // A store over a preset asked for by the page keeps the old preset first,
    // as the preset manager's does.
    if (origin == Origin::Page && request.rfind("presetSave=", 0) == 0 && request.find('&') == std::string::npos) {
        const auto n = parse_integer_text(request.substr(11));
        if (n && *n >= 1 && *n <= K_BOX_PRESETS) {
            save_preset_keeping_old(int(*n), std::move(done));
            return;
        }
    }
    if (request.find("DelayUnit=") != std::string::npos) {
        log(QStringLiteral("Received DelayUnit data: %1").arg(q(shortened(request))));
        std::size_t from = 0;
        for (;;) {
            const std::size_t cut = request.find('&', from);
            const std::string item = request.substr(from, cut == std::string::npos ? cut : cut - from);
            if (item.rfind("DelayUnit=", 0) == 0) {
                if (const auto unit = parse_integer_text(item.substr(10)); unit && *unit >= 0 && *unit <= 255) {
                    mirror().DelayUnit = static_cast<int>(*unit);
                    log(QStringLiteral("DelayUnit set to %1").arg(mirror().DelayUnit));
                }
                break;
            }
            if (cut == std::string::npos)
                break;
            from = cut + 1;
        }
    }
    const Job job = session_->send_request(request, origin);
    if (!job.ok()) {
        log(QStringLiteral("Request not sent: %1: %2").arg(job.error, q(shortened(request))));
        return fail(Outcome::End::Refused, job.error);
    }
    if (open_op_ && origin != Origin::Page) {
        // Part of an operation of many documents (the wizard's source choice).
        add_job(open_op_, job, [done = std::move(done)](const JobResult& r) {
            if (done) {
                Outcome o = Outcome::ended(r.complete ? Outcome::End::Done : Outcome::End::Lost);
                o.sent = r.done;
                o.total = r.total;
                done(o);
            }
        });
    } else {
        change_jobs_[job.id] = std::move(done);
    }
    if (is_autoeq_reset(request)) {
        read_later(K_AUTOEQ_RESET_READ_DELAY_MS);
        log(QStringLiteral("Scheduled send_initial_data in %1ms after autoeq reset").arg(K_AUTOEQ_RESET_READ_DELAY_MS));
    }
}

void BoxControl::send_plain(const std::string& request, const QString& notice_when_written, Done done)
{
    if (!session_->is_connected()) {
        if (done)
            done(Outcome::ended(Outcome::End::NoBox, QStringLiteral("No device connected.")));
        return;
    }
    std::vector<Frame> frames;
    try {
        frames = parse_data(request).first;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error encoding request '%1': %2").arg(q(shortened(request)), QString::fromUtf8(e.what())));
        if (done)
            done(Outcome::ended(Outcome::End::Refused, QString::fromUtf8(e.what())));
        return;
    }
    const Job job = session_->send_frames(frames, Origin::Window, q(request), false);
    if (!job.ok()) {
        if (done)
            done(Outcome::ended(Outcome::End::Failed, job.error));
        return;
    }
    const unsigned long long op = open_operation(q(request), QString(), false, std::move(done));
    add_job(op, job, [this, notice_when_written](const JobResult& r) {
        if (r.complete && !notice_when_written.isEmpty())
            person_->notify(notice_when_written);
    });
    close_operation(op);
}

// --- files, backups, bulk loads

void BoxControl::load_file(const QString& path, Done done)
{
    auto end = [&](Outcome::End e, const QString& m) {
        if (done)
            done(Outcome::ended(e, m));
    };
    if (!has_json_suffix(path)) {
        person_->tell(Tone::Critical, QStringLiteral("File Error"), QStringLiteral("Selected file is not a JSON file."));
        return end(Outcome::End::Refused, QStringLiteral("Selected file is not a JSON file."));
    }
    const ConfigReadResult read = read_config_file(path);
    if (!read.ok()) {
        log(read.message);
        person_->tell(Tone::Critical, read.title(), read.message);
        return end(Outcome::End::Refused, read.message);
    }
    const ValidationResult check = validate_json_config(read.document);
    if (!check.critical.empty()) {
        const QString text = validation_error_text(check.critical);
        person_->tell(Tone::Critical, QStringLiteral("Validation Error"), text);
        return end(Outcome::End::Refused, text);
    }
    if (!check.warnings.empty() || !check.notes.empty()) {
        if (!person_->confirm_file_warnings(path, check.warnings, check.notes))
            return end(Outcome::End::Cancelled, QStringLiteral("The file was not loaded."));
    }
    const QString name = QFileInfo(path).fileName();
    if (!session_->is_connected()) {
        // The file is shown as it is, clearly apart from the box; nothing is
        // sent later unless the person asks for it.
        log(QStringLiteral("JSON data shown from %1 (no device connected); nothing sent").arg(path));
        shown_file_ = std::make_pair(read.document, path);
        person_->show_document(read.document, true);
        person_->notify(QStringLiteral("Shown from file \u2014 not on the box: connect it and load again, or use "
                                       "Apply when it is back"),
                        true);
        return end(Outcome::End::NoBox, QStringLiteral("The box is not connected; %1 is shown, not loaded.").arg(name));
    }
    shown_file_.reset();
    load_document(read.document, path, reason_for_file(QStringLiteral("load"), path).toStdString(), true,
                  check.warnings.empty(), std::move(done));
}

void BoxControl::apply_shown_file(Done done)
{
    if (!shown_file_) {
        person_->notify(QStringLiteral("No file is shown apart from the box."), true);
        if (done)
            done(Outcome::ended(Outcome::End::Refused, QStringLiteral("No file is shown.")));
        return;
    }
    const auto [document, path] = *shown_file_;
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("The box is still not connected: %1 was not loaded.")
                            .arg(QFileInfo(path).fileName()),
                        true);
        if (done)
            done(Outcome::ended(Outcome::End::NoBox, QStringLiteral("No device connected.")));
        return;
    }
    shown_file_.reset();
    load_document(document, path, reason_for_file(QStringLiteral("load"), path).toStdString(), true, true,
                  std::move(done));
}

void BoxControl::load_document(const ordered_json& document, const QString& name, const std::string& backup_reason,
                               bool preview, bool clean, Done done)
{
    const QString file = QFileInfo(name).fileName();
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("The box is not connected: %1 was not loaded.").arg(file), true);
        if (done)
            done(Outcome::ended(Outcome::End::NoBox, QStringLiteral("No device connected.")));
        return;
    }
    ensure_current([this, document, name, file, backup_reason, preview, clean, face = face_,
                    done = std::move(done)](bool ok, const QString& why) mutable {
        const Acting acting(this, face);
        auto cancelled = [&](Outcome::End e, const QString& m) {
            if (done)
                done(Outcome::ended(e, m));
        };
        if (!ok) {
            const QString text = QStringLiteral("The box's present settings could not be read: %1.").arg(why);
            log(text);
            Question question;
            question.title = QStringLiteral("Backup Failed");
            question.text = text +
                QStringLiteral("\n\nWhat %1 changes cannot be shown and no backup was made. Load it without a "
                               "backup?")
                    .arg(file);
            if (!session_->is_connected() || !person_->ask(question))
                return cancelled(Outcome::End::Cancelled, text);
            const unsigned long long op = open_operation(QStringLiteral("load %1").arg(file), QString(), true,
                                                         std::move(done));
            send_bulk(document, name, op);
            return;
        }
        BoxBackups backups(session_, data_dir_);
        const BoxBackups::Snapshot snapshot = backups.snapshot();
        if (preview) {
            QElapsedTimer elapsed;
            elapsed.start();
            const DocumentDiff diff = load_diff(snapshot.document, document, session_->output_count());
            last_preview_ms_ = double(elapsed.nsecsElapsed()) / 1e6;
            log(QStringLiteral("Preview of %1: %2 changes (%3 ms)").arg(name).arg(diff.count()).arg(last_preview_ms_, 0, 'f', 1));
            if (!diff.ok) {
                const QString text = QStringLiteral("%1 cannot be loaded: %2").arg(file, q(diff.error));
                person_->tell(Tone::Critical, QStringLiteral("Validation Error"), text);
                return cancelled(Outcome::End::Refused, text);
            }
            if (!person_->preview(file, diff, clean)) {
                log(QStringLiteral("Load of %1 cancelled at the preview").arg(name));
                return cancelled(Outcome::End::Cancelled, QStringLiteral("The load was cancelled."));
            }
        }
        const BoxBackups::Written written = backups.write(snapshot.document, backup_reason);
        last_backup_write_ms_ = written.write_ms;
        QString backup;
        if (written.ok) {
            log(QStringLiteral("Backup written to %1 (%2 ms)").arg(written.path).arg(written.write_ms, 0, 'f', 1));
            backup = written.path;
        } else {
            log(written.error);
            Question question;
            question.title = QStringLiteral("Backup Failed");
            question.text = written.error +
                QStringLiteral("\n\nGo on without a backup? The box's present settings cannot be restored "
                               "afterwards.");
            if (!person_->ask(question))
                return cancelled(Outcome::End::Cancelled, written.error);
        }
        const QString label = backup_reason.rfind("restore", 0) == 0 ? QStringLiteral("restore %1").arg(file)
                                                                     : QStringLiteral("load %1").arg(file);
        const unsigned long long op = open_operation(label, backup, true, std::move(done));
        send_bulk(document, name, op);
    });
}

void BoxControl::send_bulk(const ordered_json& document, const QString& name, unsigned long long op)
{
    log(QStringLiteral("Attempting bulk binary load from %1").arg(name));
    const Job job = session_->send_bulk(document, ops_[op].origin, name);
    if (job.refusal.refused()) {
        log(QStringLiteral("Bulk load refused: %1").arg(job.error));
        ops_[op].outcome.end = Outcome::End::Refused;
        ops_[op].outcome.message = job.error;
        ops_[op].outcome.refusal = job.refusal;
        close_operation(op);
        return;
    }
    if (!job.ok()) {
        log(QStringLiteral("Bulk load error: %1").arg(job.error));
        person_->tell(
            Tone::Critical, QStringLiteral("Bulk Load Error"),
            QStringLiteral("Failed to load configuration from %1:\n%2\n\nPlease check the file format and try again.")
                .arg(name, job.error));
        ops_[op].outcome.end = Outcome::End::Failed;
        ops_[op].outcome.message = job.error;
        close_operation(op);
        return;
    }
    log(QStringLiteral("Sending %1 bulk load packets...").arg(job.frames));
    emit bulkStarted(QFileInfo(name).fileName(), job.frames);
    add_job(op, job, [this, name, packets = job.frames](const JobResult& r) {
        emit bulkEnded(r.complete);
        if (!r.complete)
            return;
        log(QStringLiteral("Bulk load complete! Sent %1 packets.").arg(packets));
        const int delay = 500 + 100 * packets + 300;
        read_later(delay);
        log(QStringLiteral("Scheduled send_initial_data in %1ms after bulk load completion").arg(delay));
    });
    close_operation(op);
}

void BoxControl::restore_backup(const QString& path, Done done)
{
    const DocumentRead read = read_document_file(path_from_utf8(path.toStdString()));
    const QString file = QFileInfo(path).fileName();
    if (!read.ok()) {
        log(QStringLiteral("Backup not restored: %1").arg(q(read.error)));
        person_->tell(Tone::Warning, QStringLiteral("Backups"),
                      QStringLiteral("The backup could not be restored; nothing was sent.\n\n%1").arg(q(read.error)));
        if (done)
            done(Outcome::ended(Outcome::End::Refused, q(read.error)));
        return;
    }
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("The box is not connected: %1 was not restored.").arg(file), true);
        if (done)
            done(Outcome::ended(Outcome::End::NoBox, QStringLiteral("No device connected.")));
        return;
    }
    // The box reads delays in the unit it shows; the backup says its own.
    load_document(with_delays_in_unit(read.document, mirror().DelayUnit), path, "restore", false, true,
                  std::move(done));
}

// --- documents through the sequencer

bool BoxControl::begin_operation(const QString& label, const QString& backup_reason, bool bulk)
{
    QString path;
    if (!backup_reason.isEmpty() && !back_up_now(backup_reason, &path))
        return false;
    if (open_op_)
        close_operation(open_op_);
    open_op_ = open_operation(label, path, bulk, {});
    return true;
}

void BoxControl::begin_operation(const QString& label, const QString& backup_reason, bool bulk,
                                 std::function<void(bool)> then)
{
    auto open = [this, label, bulk, then = std::move(then)](bool go_on, const QString& path) {
        if (!go_on) {
            then(false);
            return;
        }
        if (open_op_)
            close_operation(open_op_);
        open_op_ = open_operation(label, path, bulk, {});
        then(true);
    };
    if (backup_reason.isEmpty())
        open(true, QString());
    else
        back_up(backup_reason, std::move(open));
}

void BoxControl::after_last_operation(Done done)
{
    const unsigned long long id = open_op_ ? open_op_ : last_op_;
    const auto it = ops_.find(id);
    if (it == ops_.end()) {
        done(last_outcome_);
        return;
    }
    Done before = std::move(it->second.done);
    it->second.done = [before = std::move(before), done = std::move(done)](const Outcome& o) {
        if (before)
            before(o);
        done(o);
    };
    if (open_op_ == id)
        end_operation();
}

void BoxControl::end_operation()
{
    if (!open_op_)
        return;
    const unsigned long long op = open_op_;
    open_op_ = 0;
    close_operation(op);
}

void BoxControl::apply_document(const ordered_json& document, const QString& label, Done done)
{
    const DocumentRequests made = document_requests(document);
    for (const std::string& line : made.log)
        write_log_line(line);
    const bool own = open_op_ == 0;
    // A recall changes everything in a way the frames do not spell out: it is
    // undone by restoring the backup made before it.
    const bool recall = !made.requests.empty() && made.requests.back().rfind("presetLoad=", 0) == 0;
    const unsigned long long op = own ? open_operation(label, QString(), recall, std::move(done)) : open_op_;
    if (made.requests.empty()) {
        // Nothing to send: the sequencer still runs (and ends) once, so the
        // page's progress display shows and goes as for any document.
        session_->send_sequence({}, Origin::Window, label);
        if (own)
            close_operation(op);
        return;
    }
    const Job job = session_->send_sequence(made.requests, ops_[op].origin, label);
    if (!job.ok()) {
        // Refused whole by the limits of local clients: nothing was sent.
        ops_[op].outcome.end = Outcome::End::Refused;
        ops_[op].outcome.message = job.error;
        ops_[op].outcome.refusal = job.refusal;
        if (own)
            close_operation(op);
        return;
    }
    const bool ends_with_recall = recall;
    add_job(op, job, [this, ends_with_recall, last = made.requests.back()](const JobResult& r) {
        // No state read after a recall that did not happen.
        if (!r.complete || !ends_with_recall)
            return;
        log(QStringLiteral("Preset load completed, scheduling initial data send"));
        read_later(K_PRESET_RECALL_READ_DELAY_MS);
        if (!operation_open())
            person_->notify(QStringLiteral("Preset %1 recalled").arg(q(last.substr(last.find('=') + 1))));
    });
    if (own)
        close_operation(op);
}

void BoxControl::recall_preset(int n, Done done)
{
    back_up(QStringLiteral("preset-recall-%1").arg(n), [this, n, face = face_, done = std::move(done)](
                                                         bool go_on, const QString& path) {
        const Acting acting(this, face);
        if (!go_on) {
            if (done)
                done(Outcome::ended(Outcome::End::Cancelled, QStringLiteral("No backup; the preset was not recalled.")));
            return;
        }
        const ordered_json doc{{"context", {{"version", "0.01"}, {"presetLoad", n}}}};
        const unsigned long long op =
            open_operation(QStringLiteral("preset recall %1").arg(n), path, true, std::move(done));
        open_op_ = op;
        apply_document(doc, QStringLiteral("preset recall %1").arg(n));
        open_op_ = 0;
        close_operation(op);
    });
}

void BoxControl::save_preset(int n, Done done)
{
    const ordered_json doc{{"context", {{"version", "0.01"}, {"presetSave", n}}}};
    apply_document(doc, QStringLiteral("preset save %1").arg(n), std::move(done));
}

void BoxControl::rename_preset(int n, const QString& name, Done done)
{
    const ordered_json doc{
        {"context", {{"version", "0.01"}, {"presetRename", {{"index", n}, {"name", name.toStdString()}}}}}};
    apply_document(doc, QStringLiteral("preset rename %1").arg(n), std::move(done));
}

// --- factory reset

void BoxControl::factory_reset(Done done)
{
    if (reset_running_) {
        person_->notify(QStringLiteral("A factory reset is already being asked for or sent."), true);
        return;
    }
    reset_running_ = true;
    const Person::ResetChoice choice = person_->factory_reset_choice();
    if (choice == Person::ResetChoice::Cancel) {
        reset_running_ = false;
        if (done)
            done(Outcome::ended(Outcome::End::Cancelled, QString()));
        return;
    }
    if (!session_->is_connected()) {
        log(QStringLiteral("Factory Reset requested, sending command to device"));
        return factory_reset_failed(Outcome::End::NoBox,
                                    QStringLiteral("No device connected. Factory Reset command not sent."), done);
    }
    auto go = [this, done = std::move(done)](bool go_on, const QString& path) mutable {
        if (!go_on) {
            reset_running_ = false;
            if (done)
                done(Outcome::ended(Outcome::End::Cancelled, QStringLiteral("No backup; the box was not reset.")));
            return;
        }
        log(QStringLiteral("Factory Reset requested, sending command to device"));
        if (!session_->is_connected())
            return factory_reset_failed(Outcome::End::NoBox,
                                        QStringLiteral("No device connected. Factory Reset command not sent."), done);
        Job job;
        try {
            job = session_->send_frames({encode_factory_reset(settings::factory_reset_code)}, Origin::Window,
                                        QStringLiteral("factory reset"), false);
        } catch (const std::exception& e) {
            job.error = QString::fromUtf8(e.what());
        }
        if (!job.ok())
            return factory_reset_failed(
                Outcome::End::Failed, QStringLiteral("Error sending Factory Reset command: %1").arg(job.error), done);
        log(QStringLiteral("Factory Reset command sent to device successfully"));
        const unsigned long long op = open_operation(QStringLiteral("factory reset"), path, true, std::move(done));
        add_job(op, job, [this, op](const JobResult& r) { finish_factory_reset(r, op); });
        close_operation(op);
        // "Done" only once the reset frame is on the wire.  A frame still
        // queued after the time limit is taken off the queue first: "failed"
        // then holds, and the box is not reset later.
        const unsigned long long id = job.id;
        QTimer::singleShot(K_FACTORY_RESET_WRITE_LIMIT_MS, this, [this, id] {
            if (!session_->job_running(id))
                return;
            const QueuedLink::Withdrawn w = session_->withdraw(id);
            log(w.in_flight ? QStringLiteral("Factory reset frame is being written; waiting for the write")
                            : QStringLiteral("Factory reset frame taken off the queue (not written in time)"));
        });
    };
    // The presets go with a reset: backed up as well when the person chose so.
    if (choice == Person::ResetChoice::BackUpPresetsFirst)
        back_up_whole_box(QStringLiteral("factory-reset"), false, std::move(go));
    else
        back_up(QStringLiteral("factory-reset"), std::move(go));
}

// A reset that never left the program: the log says why, the person is
// told it failed, and the next reset may be asked for.
void BoxControl::factory_reset_failed(Outcome::End end, const QString& log_text, const Done& done)
{
    log(log_text);
    reset_running_ = false;
    const QString text = QStringLiteral("Failed to send factory reset command.");
    person_->tell(Tone::Warning, QStringLiteral("Factory Reset"), text);
    if (done)
        done(Outcome::ended(end, text));
}

void BoxControl::finish_factory_reset(const JobResult& r, unsigned long long op)
{
    reset_running_ = false;
    (void)op;
    if (r.complete) {
        read_later(K_FACTORY_RESET_READ_DELAY_MS);
        log(QStringLiteral("Scheduled send_initial_data in %1ms after factory reset").arg(K_FACTORY_RESET_READ_DELAY_MS));
        // Nothing to decide: a notice, not a box to click away.
        person_->notify(QStringLiteral("Factory Reset: Done\uFF01"));
        return;
    }
    if (r.lost && !r.withdrawn) {
        // Still queued after the box went away: it must not reset the box
        // once it is back, after the person was told it failed.
        session_->withdraw(r.id);
    }
    person_->tell(Tone::Warning, QStringLiteral("Factory Reset"), QStringLiteral("Failed to send factory reset command."));
}

// --- saving

ordered_json BoxControl::document_to_save(const ordered_json& page_document) const
{
    if (!session_->is_connected() || !session_->box().has_settings() || !page_document.is_object() ||
        !page_document.contains("context") || !page_document["context"].is_object())
        return page_document;
    ordered_json out = page_document;
    const ordered_json box = session_->config_document();
    ordered_json& ctx = out["context"];
    const ordered_json& from = box["context"];
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (it.key() != "channels") {
            ctx[it.key()] = it.value();
            continue;
        }
        if (!ctx.contains("channels") || !ctx["channels"].is_array())
            ctx["channels"] = ordered_json::array();
        ordered_json& channels = ctx["channels"];
        for (std::size_t c = 0; c < it->size(); ++c) {
            while (channels.size() <= c)
                channels.push_back(ordered_json::object());
            if (!channels[c].is_object())
                channels[c] = ordered_json::object();
            for (auto k = (*it)[c].begin(); k != (*it)[c].end(); ++k)
                channels[c][k.key()] = k.value();
        }
    }
    return out;
}
