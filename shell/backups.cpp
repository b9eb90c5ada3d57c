// Backups of the box before operations that overwrite many settings, the
// preview before a file load, and the backups window.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "backups_window.h"
#include "box_backups.h"
#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "undo_ab.h"
#include "mirror.h"
#include "utils.h"

namespace {

// The name part of a reason: "load-living-room".
std::string reason_for_file(const QString& prefix, const QString& file)
{
    return (prefix + QLatin1Char('-') + QFileInfo(file).completeBaseName()).toStdString();
}

}  // namespace

// A bulk operation is about to overwrite the box: its undo step offers to
// restore the backup just written.
void MainWindow::note_bulk_step(const QString& reason, const QString& backup_path)
{
    if (!undo_ab)
        return;
    undo_ab->record_bulk_step(QString(reason).replace(QLatin1Char('-'), QLatin1Char(' ')), backup_path);
    pending_bulk_step = PendingBulkStep{backup_path, reason, false};
}

void MainWindow::bulk_step_sent()
{
    if (pending_bulk_step)
        pending_bulk_step->sent = true;
}

void MainWindow::end_bulk_step()
{
    if (!pending_bulk_step)
        return;
    const PendingBulkStep step = *pending_bulk_step;
    pending_bulk_step.reset();
    if (step.sent || !undo_ab)
        return;
    log_line(QStringLiteral("%1: Nothing reached the box for %2: its undo step is withdrawn (the backup stays in %3)")
                 .arg(now_stamp(), step.reason, step.backup_path));
    undo_ab->withdraw_bulk_step(step.backup_path);
}

bool MainWindow::back_up_before(const QString& reason)
{
    pending_bulk_step.reset();  // a new operation: an earlier one's step is kept as it is
    if (!session)
        return true;
    log_line(QStringLiteral("%1: Backing up the box before %2").arg(now_stamp(), reason));
    BoxBackups backups(session);
    const BoxBackups::Snapshot snapshot = backups.snapshot();
    BoxBackups::Written written;
    if (snapshot.ok) {
        written = backups.write(snapshot.document, reason.toStdString());
        last_backup_write_ms = written.write_ms;
    } else {
        written.error = QStringLiteral("The backup was not made: %1.").arg(snapshot.error);
    }
    if (written.ok) {
        log_line(QStringLiteral("%1: Backup written to %2 (%3 ms)")
                     .arg(now_stamp(), written.path)
                     .arg(written.write_ms, 0, 'f', 1));
        note_bulk_step(reason, written.path);
        return true;
    }
    log_line(QStringLiteral("%1: %2").arg(now_stamp(), written.error));
    const int answer = show_box(QMessageBox::Warning, QStringLiteral("Backup Failed"),
                                written.error +
                                    QStringLiteral("\n\nGo on without a backup? The box's present "
                                                   "settings cannot be restored afterwards."),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    const bool go_on = answer == QMessageBox::Yes;
    log_line(QStringLiteral("%1: %2").arg(
        now_stamp(), go_on ? QStringLiteral("Going on without a backup") : QStringLiteral("Stopped: no backup")));
    return go_on;
}

bool MainWindow::preview_and_back_up(const nlohmann::ordered_json& document, const QString& file, bool clean)
{
    pending_bulk_step.reset();  // a new operation: an earlier one's step is kept as it is
    if (!session)
        return true;
    BoxBackups backups(session);
    const BoxBackups::Snapshot snapshot = backups.snapshot();
    if (!snapshot.ok) {
        const QString why = QStringLiteral("The box's present settings could not be read: %1.").arg(snapshot.error);
        log_line(QStringLiteral("%1: %2").arg(now_stamp(), why));
        const int answer = show_box(QMessageBox::Warning, QStringLiteral("Backup Failed"),
                                    why +
                                        QStringLiteral("\n\nWhat %1 changes cannot be shown and no backup was made. "
                                                       "Load it without a backup?")
                                            .arg(QFileInfo(file).fileName()),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        return answer == QMessageBox::Yes;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const DocumentDiff diff = load_diff(snapshot.document, document, session->output_count());
    const std::vector<std::string> lines = describe_diff(diff);
    last_preview_ms = double(elapsed.nsecsElapsed()) / 1e6;
    log_line(QStringLiteral("%1: Preview of %2: %3 changes (%4 ms)")
                 .arg(now_stamp(), file)
                 .arg(diff.count())
                 .arg(last_preview_ms, 0, 'f', 1));
    if (!diff.ok) {
        show_box(QMessageBox::Critical, QStringLiteral("Validation Error"),
                 QStringLiteral("%1 cannot be loaded: %2")
                     .arg(QFileInfo(file).fileName(), QString::fromStdString(diff.error)));
        return false;
    }
    bool apply = false;
    if (preview_hook) {
        QStringList shown;
        for (const std::string& l : lines)
            shown << QString::fromStdString(l);
        apply = preview_hook(shown, clean);
    } else {
        LoadPreviewDialog dialog(QFileInfo(file).fileName(), diff, clean, this);
        apply = dialog.exec() == QDialog::Accepted;
    }
    if (!apply) {
        log_line(QStringLiteral("%1: Load of %2 cancelled at the preview").arg(now_stamp(), file));
        return false;
    }
    const BoxBackups::Written written = backups.write(snapshot.document, reason_for_file(QStringLiteral("load"), file));
    last_backup_write_ms = written.write_ms;
    if (written.ok) {
        log_line(QStringLiteral("%1: Backup written to %2 (%3 ms)")
                     .arg(now_stamp(), written.path)
                     .arg(written.write_ms, 0, 'f', 1));
        note_bulk_step(QStringLiteral("load %1").arg(QFileInfo(file).fileName()), written.path);
        return true;
    }
    log_line(QStringLiteral("%1: %2").arg(now_stamp(), written.error));
    return show_box(QMessageBox::Warning, QStringLiteral("Backup Failed"),
                    written.error +
                        QStringLiteral("\n\nGo on without a backup? The box's present settings cannot "
                                       "be restored afterwards."),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::open_backups_window()
{
    for (const auto& p : subwindows) {
        if (auto* w = qobject_cast<BackupsWindow*>(p.data())) {
            log_line(QStringLiteral("Backups window is already open."));
            w->raise();
            w->activateWindow();
            return;
        }
    }
    BoxBackups backups(session);
    if (!backups.folder_problem().isEmpty()) {
        show_box(QMessageBox::Warning, QStringLiteral("Backups"),
                 QStringLiteral("The backups cannot be listed: %1.").arg(backups.folder_problem()));
        return;
    }
    const BackupStore store = backups.store();
    const std::vector<BackupEntry> entries = store.list();
    QString note;
    BoxBackups::Snapshot box;
    if (!entries.empty() && session && session->is_connected())
        box = backups.snapshot();
    if (!entries.empty() && !box.ok)
        note = QStringLiteral("The box's settings could not be read (%1): differences are not shown.")
                   .arg(session && session->is_connected() ? box.error : QStringLiteral("not connected"));
    std::vector<BackupRow> rows;
    for (const BackupEntry& e : entries) {
        BackupRow row;
        if (e.recognised) {
            row.time = QString::fromStdString(e.time.text());
            row.reason = QString::fromStdString(e.reason);
        }
        row.file = QString::fromStdString(e.file_name);
        row.path = QString::fromStdString(utf8_from_path(e.path));
        const DocumentRead read = store.read(e);
        row.readable = read.ok();
        row.error = QString::fromStdString(read.error);
        if (read.ok()) {
            row.document = read.document;
            if (box.ok) {
                const DocumentDiff diff =
                    load_diff(box.document, with_delays_in_unit(read.document, box_delay_unit(box.document)),
                              session->output_count());
                for (const std::string& l : describe_diff(diff, 6))
                    row.differences << QString::fromStdString(l);
            }
        }
        rows.push_back(std::move(row));
    }
    // A window of its own, as the other native windows: a child would be
    // destroyed with the main window after its list of windows is gone.
    auto* w = new BackupsWindow(QString::fromStdString(utf8_from_path(store.folder())), std::move(rows), note);
    const QRect g = geometry();
    w->move(g.center() - QPoint(w->width() / 2, w->height() / 2));
    // The restore starts once the window has closed.
    connect(w, &BackupsWindow::restoreRequested, this,
            [this](const nlohmann::ordered_json& document, const QString& path) {
                QTimer::singleShot(0, this, [this, document, path] { restore_backup(document, path); });
            });
    w->show();
    register_subwindow(w);
}

void MainWindow::restore_backup(const nlohmann::ordered_json& document, const QString& path)
{
    if (!link || !link->is_connected()) {
        show_notice(QStringLiteral("The box is not connected: %1 was not restored.").arg(QFileInfo(path).fileName()),
                    true);
        return;
    }
    if (!back_up_before(QStringLiteral("restore")))
        return;
    // The box reads delays in the unit it shows; the backup says its own.
    bulk_load(with_delays_in_unit(document, mirror().DelayUnit), path);
}
