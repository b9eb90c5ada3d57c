// The two native windows of the backups: the preview shown before a file is
// loaded (what will change on the box, Apply / Cancel) and the list of
// backups with Restore.  Plain widgets: the window program fills them.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "document_compare.h"

class QPushButton;
class QTreeWidget;
class QLabel;

// What a load would change, grouped by channel, from → to.  Apply is the
// default button only when the file passed its checks without warnings;
// otherwise Cancel is.  Esc cancels.
class LoadPreviewDialog : public QDialog {
    Q_OBJECT
public:
    LoadPreviewDialog(const QString& file_name, const DocumentDiff& diff, bool apply_by_default,
                      QWidget* parent = nullptr);
    QPushButton* apply_button() const { return apply_; }
    QPushButton* cancel_button() const { return cancel_; }
    QTreeWidget* changes() const { return tree_; }

private:
    QPushButton* apply_;
    QPushButton* cancel_;
    QTreeWidget* tree_;
};

// One row of the backups window.
struct BackupRow {
    QString time;  // "2026-12-15 21:15:30"; empty for a foreign file
    QString reason;  // "preset-recall-3"
    QString file;  // the file's name
    QString path;  // the file itself
    bool readable = false;
    QString error;  // why it cannot be read
    QStringList differences;  // the first differences from the box
    nlohmann::ordered_json document;  // when readable
};

// The backups, newest first: time, reason and the first differences from the
// box's present state; files that cannot be read are listed as unreadable and
// cannot be restored.  Restore asks first (Cancel is the default).
class BackupsWindow : public QDialog {
    Q_OBJECT
public:
    BackupsWindow(const QString& folder, std::vector<BackupRow> rows, const QString& note, QWidget* parent = nullptr);

    QTreeWidget* list() const { return tree_; }
    QPushButton* restore_button() const { return restore_; }
    QPushButton* close_button() const { return close_; }
    const std::vector<BackupRow>& rows() const { return rows_; }

    // The question before a restore; tests replace it.  True for Restore.
    std::function<bool(const QString& title, const QString& text)> ask;

signals:
    // The user confirmed restoring this row.
    void restoreRequested(const nlohmann::ordered_json& document, const QString& path);

private:
    void on_restore();
    void update_buttons();

    std::vector<BackupRow> rows_;
    QTreeWidget* tree_;
    QPushButton* restore_;
    QPushButton* close_;
};
