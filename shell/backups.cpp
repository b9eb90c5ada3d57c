// The backups window: every backup with its first differences from the box,
// and a restore through the control layer.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "backups_window.h"
#include "box_backups.h"
#include "device_session.h"
#include "main_window.h"
#include "box_control.h"
#include "mirror.h"
#include "utils.h"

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
    const std::vector<BackupEntry> entries = store.list();
    QString note;
    BoxBackups::Snapshot box;
    if (!entries.empty() && session_ && session_->is_connected())
        box = backups.snapshot();
    if (!entries.empty() && !box.ok)
        note = QStringLiteral("The box's settings could not be read (%1): differences are not shown.")
                   .arg(session_ && session_->is_connected() ? box.error : QStringLiteral("not connected"));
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
                              session_->output_count());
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
    connect(w, &BackupsWindow::restoreRequested, this, [this](const nlohmann::ordered_json&, const QString& path) {
        QTimer::singleShot(0, this, [this, path] {
            if (control_)
                control_->restore_backup(path);
        });
    });
    w->show();
    register_subwindow(w);
}
