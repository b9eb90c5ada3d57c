// The backups window: every backup with its first differences from the box,
// and a restore through the control layer.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "backups_window.h"
#include "box_backups.h"
#include "device_session.h"
#include "main_window.h"
#include "box_control.h"
#include "person.h"
#include "window_person.h"
#include "mirror.h"
#include "utils.h"
#include "whole_box.h"

void MainWindow::open_backups_window()
{
    for (const auto& p : subwindows_) {
        if (auto* w = qobject_cast<BackupsWindow*>(p.data())) {
            log_line(QStringLiteral("Backups window is already open."));
            w->raise();
            w->activateWindow();
            return;
        }
    }
    BoxBackups backups(session_);
    if (!backups.folder_problem().isEmpty()) {
        person_->show_box(QMessageBox::Warning, QStringLiteral("Backups"),
                          QStringLiteral("The backups cannot be listed: %1.").arg(backups.folder_problem()));
        return;
    }
    const BackupStore store = backups.store();
    // The list first (names and file times only); each file is read once the
    // window shows, and its document is dropped once compared.
    auto entries = std::make_shared<const std::vector<BackupEntry>>(store.list());
    QString note;
    auto box = std::make_shared<BoxBackups::Snapshot>();
    if (!entries->empty() && session_ && session_->is_connected())
        *box = backups.snapshot();
    if (!entries->empty() && !box->ok)
        note = QStringLiteral("The box's settings could not be read (%1): differences are not shown.")
                   .arg(session_ && session_->is_connected() ? box->error : QStringLiteral("not connected"));
    std::vector<BackupRow> rows = backup_rows(*entries);
    const int outputs = session_ ? session_->output_count() : 0;
    BackupsWindow::DetailsReader read = [store, entries, box, outputs](std::size_t i) {
        return backup_details(store, (*entries)[i], box->ok ? &box->document : nullptr, outputs);
    };
    // A window of its own, as the other native windows: a child would be
    // destroyed with the main window after its list of windows is gone.
    auto* w = new BackupsWindow(QString::fromStdString(utf8_from_path(store.folder())), std::move(rows), note,
                                std::move(read));
    const QRect g = geometry();
    w->move(g.center() - QPoint(w->width() / 2, w->height() / 2));
    // The restore starts once the window has closed; the window asked
    // already.
    connect(w, &BackupsWindow::restoreRequested, this, [this](const QString& path) {
        QTimer::singleShot(0, this, [this, path] {
            if (control_)
                control_->restore_whole_box(path, {}, false);
        });
    });
    connect(w, &BackupsWindow::presetBackupRequested, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (control_)
                control_->back_up_whole_box(QStringLiteral("on-request"), true, [](bool, const QString&) { });
        });
    });
    w->show();
    register_subwindow(w);
}

void MainWindow::offer_preset_backup(const QString& reason, const QString& what, std::function<void()> then)
{
    if (!control_ || !session_ || !session_->is_connected() || control_->whole_box_running()) {
        then();
        return;
    }
    Question question;
    question.title = QStringLiteral("Back Up the Presets");
    question.tone = Tone::Question;
    question.text = QStringLiteral("Before %1 the live settings are backed up; the six presets and their names "
                                   "are not.\n\n")
                        .arg(what) +
        BoxControl::whole_box_question(K_BOX_PRESETS);
    if (!person_->ask(question)) {
        then();
        return;
    }
    control_->back_up_whole_box(reason, false, [then = std::move(then)](bool, const QString&) { then(); });
}

std::vector<BackupRow> backup_rows(const std::vector<BackupEntry>& entries)
{
    std::vector<BackupRow> rows;
    rows.reserve(entries.size());
    for (const BackupEntry& e : entries) {
        BackupRow row;
        if (e.recognised) {
            row.time = QString::fromStdString(e.time.text());
            row.reason = QString::fromStdString(e.reason);
        }
        row.file = QString::fromStdString(e.file_name);
        row.path = QString::fromStdString(utf8_from_path(e.path));
        rows.push_back(std::move(row));
    }
    return rows;
}

BackupDetails backup_details(const BackupStore& store, const BackupEntry& entry, const nlohmann::ordered_json* box,
                             int output_count)
{
    BackupDetails d;
    const DocumentRead read = store.read(entry);
    d.readable = read.ok();
    d.error = QString::fromStdString(read.error);
    if (read.ok())
        for (const PresetContent& p : presets_of(read.document).presets)
            d.presets.push_back(p.index);
    if (read.ok() && box) {
        const DocumentDiff diff =
            load_diff(*box, with_delays_in_unit(read.document, box_delay_unit(*box)), output_count);
        d.differences = differences_with_sides(diff);
    }
    return d;
}

// "OUT 1: mute: box on → backup off": the box's value first, the backup's
// second, each named.
QStringList differences_with_sides(const DocumentDiff& diff)
{
    QStringList lines;
    if (!diff.ok) {
        lines << QStringLiteral("The backup cannot be compared with the box: %1").arg(QString::fromStdString(diff.error));
        return lines;
    }
    for (const ChannelChanges& g : diff.groups)
        for (const SettingChange& ch : g.changes)
            lines << QStringLiteral("%1: %2: box %3 \u2192 backup %4")
                         .arg(QString::fromStdString(g.title), QString::fromStdString(ch.label),
                              QString::fromStdString(from_in_words(diff, ch)), QString::fromStdString(to_in_words(diff, ch)));
    return lines;
}
