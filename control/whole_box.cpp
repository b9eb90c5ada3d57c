// Whole-box backups: the live settings and the six presets.
//
// The box has no command that sends a stored preset's settings, only its
// name.  So a preset is read the way the person would see it: recalled
// (which makes it the live settings), then the whole state read.  Before the
// first recall the live settings are backed up as an ordinary backup; after
// the last preset that backup is loaded back in one bulk transfer and the
// box read once more, so the box model is current again.  While this runs
// the sound follows each preset, which is why the person is asked first.
//
// Putting a whole-box backup back runs the other way: each preset's settings
// in one bulk transfer, stored in its slot and named; then the live
// settings.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "box_backups.h"
#include "box_control.h"
#include "document_file.h"
#include "document_requests.h"
#include "log_text.h"
#include "mirror.h"
#include "person.h"
#include "utils.h"

using nlohmann::ordered_json;

namespace {

// How long the box is given to take a bulk transfer in before it is read or
// stored (the time the state read after a file load waits).
int bulk_settle_ms(int packets)
{
    return 500 + 100 * packets + 300;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

struct BoxControl::PresetRun {
    std::vector<int> which;
    std::size_t at = 0;
    ordered_json live;
    std::vector<PresetContent> got;
    PresetsRead then;
    QElapsedTimer elapsed;
    bool recalled = false;  // the live settings have been replaced
    bool ended = false;
};

struct RestoreRun {
    std::vector<PresetContent> presets;
    std::size_t at = 0;
    ordered_json live;
    QString file;
    QString backup;
    Done done;
    int sent = 0;
};

int BoxControl::whole_box_seconds(int presets)
{
    // Per preset: the recall, the wait the box is given after it, the read.
    const int per_preset_ms = K_PRESET_RECALL_READ_DELAY_MS + 500;
    return (presets * per_preset_ms + bulk_settle_ms(20) + 1500 + 999) / 1000;
}

QString BoxControl::whole_box_question(int presets)
{
    return QStringLiteral(
               "The box cannot send its presets' settings as they are. To back them up, the program recalls each "
               "preset in turn and reads it, then puts the present settings back from a backup made first.\n\n"
               "This takes about %1 seconds, and the sound changes with each preset meanwhile (turn the "
               "amplifiers down if that matters).\n\nBack up the %2 now?")
        .arg(whole_box_seconds(presets))
        .arg(presets == 1 ? QStringLiteral("preset") : QStringLiteral("six presets and their names"));
}

// Calls back once the job has ended (written, lost or withdrawn).
void BoxControl::after_job(const Job& job, std::function<void(const JobResult&)> then)
{
    job_hooks_[job.id] = JobHook{0, std::move(then)};
}

// A whole state read; calls back once the box has answered it all (the
// read's job ends at its last reply), went away, or did not answer within
// K_READ_WAIT_MS.
void BoxControl::after_read(std::function<void(bool ok, const QString& why)> then)
{
    const Job read = session_->read_state();
    if (!read.ok()) {
        then(false, read.error);
        return;
    }
    auto shared = std::make_shared<std::function<void(bool, const QString&)>>(std::move(then));
    auto answer = [this, shared](bool lost) {
        if (!*shared)
            return;
        auto call = std::move(*shared);
        *shared = nullptr;
        if (session_->state_current())
            call(true, QString());
        else if (lost || !session_->is_connected())
            call(false, QStringLiteral("the box was disconnected while its settings were read"));
        else
            call(false, QStringLiteral("the box did not report its whole configuration in time"));
    };
    after_job(read, [answer](const JobResult& r) { answer(r.lost); });
    QTimer::singleShot(K_READ_WAIT_MS, this, [answer] { answer(false); });
}

void BoxControl::read_presets(std::vector<int> which, const ordered_json& live, PresetsRead then)
{
    auto run = std::make_shared<PresetRun>();
    run->which = std::move(which);
    run->live = live;
    run->then = std::move(then);
    run->elapsed.start();
    whole_box_running_ = true;
    Progress show;
    show.step = Progress::Step::Show;
    person_->progress(show);
    read_next_preset(run);
}

void BoxControl::read_next_preset(std::shared_ptr<PresetRun> run)
{
    if (run->at == run->which.size()) {
        put_live_back(run);
        return;
    }
    const int n = run->which[run->at];
    Progress p;
    p.step = Progress::Step::Percent;
    p.percent = int(run->at * 100 / (run->which.size() + 1));
    person_->progress(p);
    p.step = Progress::Step::Message;
    p.message = QStringLiteral("Reading preset %1 (%2 of %3)\u2026").arg(n).arg(run->at + 1).arg(run->which.size());
    person_->progress(p);
    log(QStringLiteral("Reading preset %1: recalling it").arg(n));
    const Job recall = session_->send_request("presetLoad=" + std::to_string(n), Origin::Program,
                                              QStringLiteral("preset read %1").arg(n));
    if (!recall.ok())
        return end_preset_run(run, false, recall.error);
    after_job(recall, [this, run, n](const JobResult& r) {
        if (!r.complete)
            return end_preset_run(run, false, QStringLiteral("the box was disconnected while preset %1 was recalled").arg(n));
        run->recalled = true;
        // The box is given the time it needs after a recall before it is read.
        QTimer::singleShot(K_PRESET_RECALL_READ_DELAY_MS, this, [this, run, n] {
            after_read([this, run, n](bool ok, const QString& why) {
                if (!ok)
                    return end_preset_run(run, false, QStringLiteral("preset %1 could not be read: %2").arg(n).arg(why));
                const BoxBackups::Snapshot s = BoxBackups(session_, data_dir_).snapshot();
                if (!s.ok)
                    return end_preset_run(run, false, QStringLiteral("preset %1 could not be read: %2").arg(n).arg(s.error));
                PresetContent content;
                content.index = n;
                const auto& names = session_->box().preset_names();
                const auto it = names.find(n);
                content.name = preset_name_proper(n, it == names.end() ? std::string() : it->second);
                content.document = s.document;
                run->got.push_back(std::move(content));
                ++run->at;
                read_next_preset(run);
            });
        });
    });
}

void BoxControl::put_live_back(std::shared_ptr<PresetRun> run)
{
    Progress p;
    p.step = Progress::Step::Message;
    p.message = QStringLiteral("Putting the present settings back\u2026");
    person_->progress(p);
    log(QStringLiteral("Putting the live settings back after reading the presets"));
    const Job bulk = session_->send_bulk(with_delays_in_unit(run->live, mirror().DelayUnit), Origin::Program,
                                         QStringLiteral("live settings"));
    if (!bulk.ok())
        return end_preset_run(run, false, QStringLiteral("the present settings could not be sent back: %1").arg(bulk.error));
    after_job(bulk, [this, run, packets = bulk.frames](const JobResult& r) {
        if (!r.complete)
            return end_preset_run(run, false,
                                  QStringLiteral("the box was disconnected while the present settings were sent back"));
        run->recalled = false;
        QTimer::singleShot(bulk_settle_ms(packets), this, [this, run] {
            after_read([this, run](bool ok, const QString& why) {
                if (!ok)
                    return end_preset_run(run, false,
                                          QStringLiteral("the box could not be read after the present settings went "
                                                         "back: %1")
                                              .arg(why));
                end_preset_run(run, true, QString());
            });
        });
    });
}

void BoxControl::end_preset_run(std::shared_ptr<PresetRun> run, bool ok, const QString& why)
{
    if (run->ended)
        return;
    run->ended = true;
    whole_box_running_ = false;
    last_whole_box_ms_ = double(run->elapsed.nsecsElapsed()) / 1e6;
    log(ok ? QStringLiteral("Presets read in %1 ms").arg(last_whole_box_ms_, 0, 'f', 0)
           : QStringLiteral("Reading the presets stopped: %1").arg(why));
    Progress hide;
    hide.step = Progress::Step::Hide;
    person_->progress(hide);
    // A preset is still the live setting: the live settings go back even so.
    if (!ok && run->recalled && session_->is_connected()) {
        const Job bulk = session_->send_bulk(with_delays_in_unit(run->live, mirror().DelayUnit), Origin::Program,
                                             QStringLiteral("live settings"));
        if (bulk.ok())
            after_job(bulk, [this, packets = bulk.frames](const JobResult& r) {
                if (r.complete)
                    read_later(bulk_settle_ms(packets));
            });
    }
    run->then(ok, why, std::move(run->got));
}

void BoxControl::back_up_whole_box(const QString& reason, bool ask,
                                   std::function<void(bool go_on, const QString& path)> then)
{
    if (whole_box_running_) {
        person_->notify(QStringLiteral("The presets are being backed up already."), true);
        then(false, QString());
        return;
    }
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("The box is not connected: its presets cannot be backed up."), true);
        then(false, QString());
        return;
    }
    if (ask) {
        Question question;
        question.title = QStringLiteral("Back Up the Presets");
        question.text = whole_box_question(K_BOX_PRESETS);
        question.tone = Tone::Question;
        if (!person_->ask(question)) {
            then(false, QString());
            return;
        }
    }
    back_up(reason, [this, reason, then = std::move(then)](bool go_on, const QString& plain) {
        if (!go_on || plain.isEmpty()) {
            // Without a backup of the live settings they could not be put
            // back: the presets are not read.
            if (go_on)
                person_->notify(QStringLiteral("The presets were not backed up: the present settings could not be "
                                               "backed up first."),
                                true);
            then(go_on, QString());
            return;
        }
        const DocumentRead live = read_document_file(path_from_utf8(plain.toStdString()));
        if (!live.ok()) {
            person_->notify(QStringLiteral("The presets were not backed up: %1.").arg(q(live.error)), true);
            then(true, plain);
            return;
        }
        std::vector<int> all;
        for (int n = 1; n <= K_BOX_PRESETS; ++n)
            all.push_back(n);
        read_presets(all, live.document, [this, reason, plain, live = live.document, then](
                                             bool ok, const QString& why, std::vector<PresetContent> presets) {
            if (!ok) {
                const QString text =
                    QStringLiteral("The presets were not backed up: %1.\n\nThe present settings are in the backup "
                                   "%2.\n\nGo on without the presets?")
                        .arg(why, QFileInfo(plain).fileName());
                Question question;
                question.title = QStringLiteral("Preset Backup Failed");
                question.text = text;
                then(person_->ask(question), plain);
                return;
            }
            const BoxBackups::Written w =
                BoxBackups(session_, data_dir_).write(whole_box_document(live, presets), ("presets-" + reason).toStdString());
            if (!w.ok) {
                Question question;
                question.title = QStringLiteral("Preset Backup Failed");
                question.text = w.error + QStringLiteral("\n\nGo on without the presets?");
                then(person_->ask(question), plain);
                return;
            }
            log(QStringLiteral("Whole-box backup written to %1").arg(w.path));
            person_->notify(QStringLiteral("The six presets and the present settings are backed up (%1, %2 s).")
                                .arg(QFileInfo(w.path).fileName())
                                .arg(last_whole_box_ms_ / 1000.0, 0, 'f', 1));
            then(true, w.path);
        });
    });
}

// --- storing over a preset

void BoxControl::keep_preset_then(int n, std::function<void(bool go_on, const QString& path)> then)
{
    back_up(QStringLiteral("preset-save-%1").arg(n), [this, n, then = std::move(then)](bool go_on, const QString& plain) {
        if (!go_on || plain.isEmpty()) {
            then(go_on, QString());
            return;
        }
        const DocumentRead live = read_document_file(path_from_utf8(plain.toStdString()));
        if (!live.ok()) {
            then(true, plain);
            return;
        }
        read_presets({n}, live.document, [this, n, plain, live = live.document, then](
                                            bool ok, const QString& why, std::vector<PresetContent> presets) {
            if (!ok) {
                Question question;
                question.title = QStringLiteral("Preset Backup Failed");
                question.text = QStringLiteral("Preset %1's present settings could not be kept: %2.\n\nStore over "
                                               "it anyway? Its settings cannot be brought back afterwards.")
                                    .arg(n)
                                    .arg(why);
                then(session_->is_connected() && person_->ask(question), plain);
                return;
            }
            const BoxBackups::Written w = BoxBackups(session_, data_dir_)
                                              .write(whole_box_document(live, presets),
                                                     QStringLiteral("preset-%1-before-save").arg(n).toStdString());
            if (!w.ok) {
                Question question;
                question.title = QStringLiteral("Preset Backup Failed");
                question.text = w.error + QStringLiteral("\n\nStore over preset %1 anyway?").arg(n);
                then(person_->ask(question), plain);
                return;
            }
            log(QStringLiteral("Preset %1 kept in %2 before it is stored over").arg(n).arg(w.path));
            then(true, w.path);
        });
    });
}

void BoxControl::save_preset_keeping_old(int n, Done done)
{
    if (n < 1 || n > K_BOX_PRESETS || whole_box_running_) {
        if (done)
            done(Outcome::ended(Outcome::End::Refused,
                                whole_box_running_ ? QStringLiteral("The presets are being read; try again then.")
                                                   : QStringLiteral("There is no preset %1.").arg(n)));
        return;
    }
    if (!session_->is_connected()) {
        if (done)
            done(Outcome::ended(Outcome::End::NoBox, QStringLiteral("No device connected.")));
        return;
    }
    keep_preset_then(n, [this, n, done = std::move(done)](bool go_on, const QString& path) mutable {
        if (!go_on) {
            if (done)
                done(Outcome::ended(Outcome::End::Cancelled,
                                    QStringLiteral("Preset %1 was kept as it was; nothing was stored.").arg(n)));
            return;
        }
        save_preset(n, [path, done = std::move(done)](const Outcome& o) {
            Outcome out = o;
            out.backup = path;
            if (done)
                done(out);
        });
    });
}

// --- putting a whole-box backup back

QString BoxControl::restore_question(const QString& file, const std::vector<int>& presets)
{
    QStringList numbers;
    for (int n : presets)
        numbers << QString::number(n);
    const bool one = numbers.size() == 1;
    return QStringLiteral("%1 holds preset%2 %3 with %4 name%2 and the live settings. Restoring it replaces what the "
                          "box holds in %5 slot%2, then the live settings.\n\nThis takes about %6 seconds and the "
                          "sound changes meanwhile. The box's present settings are backed up first. Restore it?")
        .arg(file, one ? QString() : QStringLiteral("s"), numbers.join(QStringLiteral(", ")),
             one ? QStringLiteral("its") : QStringLiteral("their"), one ? QStringLiteral("that") : QStringLiteral("those"))
        .arg(int(presets.size()) * (bulk_settle_ms(20) + 1000) / 1000 + 4);
}

void BoxControl::restore_whole_box(const QString& path, Done done, bool ask)
{
    const DocumentRead read = read_document_file(path_from_utf8(path.toStdString()));
    const QString file = QFileInfo(path).fileName();
    auto end = [&](Outcome::End e, const QString& m) {
        if (done)
            done(Outcome::ended(e, m));
    };
    if (!read.ok()) {
        person_->tell(Tone::Warning, QStringLiteral("Backups"),
                      QStringLiteral("The backup could not be restored; nothing was sent.\n\n%1").arg(q(read.error)));
        return end(Outcome::End::Refused, q(read.error));
    }
    const WholeBoxPresets presets = presets_of(read.document);
    if (!presets.ok()) {
        const QString text = QStringLiteral("%1 cannot be restored: %2; nothing was sent.").arg(file, q(presets.error));
        person_->tell(Tone::Warning, QStringLiteral("Backups"), text);
        return end(Outcome::End::Refused, text);
    }
    if (presets.presets.empty())
        return restore_backup(path, std::move(done));
    if (!session_->is_connected()) {
        person_->notify(QStringLiteral("The box is not connected: %1 was not restored.").arg(file), true);
        return end(Outcome::End::NoBox, QStringLiteral("No device connected."));
    }
    if (whole_box_running_)
        return end(Outcome::End::Refused, QStringLiteral("The presets are being read or restored already."));
    std::vector<int> numbers;
    for (const PresetContent& p : presets.presets)
        numbers.push_back(p.index);
    Question question;
    question.title = QStringLiteral("Restore Presets");
    question.text = restore_question(file, numbers);
    question.tone = Tone::Question;
    if (ask && !person_->ask(question))
        return end(Outcome::End::Cancelled, QStringLiteral("The backup was not restored."));
    back_up(QStringLiteral("restore"), [this, presets = presets.presets, live = read.document, file, done = std::move(done)](
                                           bool go_on, const QString& backup) mutable {
        if (!go_on) {
            if (done)
                done(Outcome::ended(Outcome::End::Cancelled, QStringLiteral("No backup; nothing was restored.")));
            return;
        }
        auto run = std::make_shared<RestoreRun>();
        run->presets = std::move(presets);
        run->live = live;
        run->file = file;
        run->backup = backup;
        run->done = std::move(done);
        whole_box_running_ = true;
        Progress show;
        show.step = Progress::Step::Show;
        person_->progress(show);
        restore_next_preset(run);
    });
}

void BoxControl::restore_next_preset(std::shared_ptr<RestoreRun> run)
{
    auto finish = [this, run](Outcome::End end, const QString& why) {
        whole_box_running_ = false;
        Progress hide;
        hide.step = Progress::Step::Hide;
        person_->progress(hide);
        if (run->sent > 0 && !run->backup.isEmpty())
            undo_ab_->record_bulk_step(QStringLiteral("restore %1").arg(run->file), run->backup);
        Outcome o = Outcome::ended(end, why);
        o.backup = run->backup;
        o.sent = run->sent;
        o.total = int(run->presets.size()) + 1;
        if (end == Outcome::End::Done) {
            person_->notify(QStringLiteral("%1 restored: %2 preset%3 and the live settings.")
                                .arg(run->file)
                                .arg(run->presets.size())
                                .arg(run->presets.size() == 1 ? QString() : QStringLiteral("s")));
        } else {
            log(QStringLiteral("Restore of %1 stopped: %2").arg(run->file, why));
            person_->tell(Tone::Warning, QStringLiteral("Backups"),
                          QStringLiteral("%1 was not restored whole: %2.\n\n%3 of %4 parts reached the box; the "
                                         "backup %5 holds the box as it was before.")
                              .arg(run->file, why)
                              .arg(run->sent)
                              .arg(run->presets.size() + 1)
                              .arg(QFileInfo(run->backup).fileName()));
        }
        if (run->done)
            run->done(o);
    };
    Progress p;
    p.step = Progress::Step::Percent;
    p.percent = int(run->at * 100 / (run->presets.size() + 1));
    person_->progress(p);
    if (run->at == run->presets.size()) {
        p.step = Progress::Step::Message;
        p.message = QStringLiteral("Restoring the live settings\u2026");
        person_->progress(p);
        const Job bulk = session_->send_bulk(with_delays_in_unit(run->live, mirror().DelayUnit), Origin::Window,
                                             QStringLiteral("restore %1").arg(run->file));
        if (!bulk.ok())
            return finish(Outcome::End::Failed, bulk.error);
        after_job(bulk, [this, run, finish, packets = bulk.frames](const JobResult& r) {
            if (!r.complete)
                return finish(Outcome::End::Lost, QStringLiteral("the box was disconnected"));
            ++run->sent;
            read_later(bulk_settle_ms(packets));
            finish(Outcome::End::Done, QString());
        });
        return;
    }
    const PresetContent& preset = run->presets[run->at];
    p.step = Progress::Step::Message;
    p.message = QStringLiteral("Restoring preset %1 (%2 of %3)\u2026").arg(preset.index).arg(run->at + 1).arg(run->presets.size());
    person_->progress(p);
    log(QStringLiteral("Restoring preset %1 from %2").arg(preset.index).arg(run->file));
    const Job bulk = session_->send_bulk(with_delays_in_unit(preset.document, mirror().DelayUnit), Origin::Window,
                                         QStringLiteral("preset %1").arg(preset.index));
    if (!bulk.ok())
        return finish(Outcome::End::Failed, bulk.error);
    after_job(bulk, [this, run, finish, packets = bulk.frames](const JobResult& r) {
        if (!r.complete)
            return finish(Outcome::End::Lost, QStringLiteral("the box was disconnected"));
        // The box takes the transfer in before the preset is stored.
        QTimer::singleShot(bulk_settle_ms(packets), this, [this, run, finish] {
            const PresetContent& preset = run->presets[run->at];
            const ordered_json doc{{"context",
                                    {{"version", "0.01"},
                                     {"presetSave", preset.index},
                                     {"presetRename", {{"index", preset.index}, {"name", preset.name}}}}}};
            const DocumentRequests made = document_requests(doc);
            const Job store = session_->send_sequence(made.requests, Origin::Window,
                                                      QStringLiteral("preset store %1").arg(preset.index));
            if (!store.ok())
                return finish(Outcome::End::Failed, store.error);
            after_job(store, [this, run, finish](const JobResult& r) {
                if (!r.complete)
                    return finish(Outcome::End::Lost, QStringLiteral("the box was disconnected"));
                ++run->sent;
                ++run->at;
                restore_next_preset(run);
            });
        });
    });
}
