// The two native windows of the backups: the preview shown before a file is
// loaded (what will change on the box, Apply / Cancel) and the list of
// backups with Restore.  Plain widgets: the window program fills them.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstddef>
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

// What reading one backup found: whether it can be restored, and its first
// differences from the box.  The document itself is not kept: a restore
// reads the file again.
struct BackupDetails {
    bool readable = false;
    QString error;  // why it cannot be read
    QStringList differences;  // every difference from the box, sides named
    std::vector<int> presets;  // the presets it holds besides the live settings
};

// One row of the backups window.
struct BackupRow {
    QString time;  // "2026-12-15 21:15:30"; empty for a foreign file
    QString reason;  // "preset-recall-3"
    QString file;  // the file's name
    QString path;  // the file itself
    bool read = false;  // the details below are known
    bool readable = false;
    QString error;  // why it cannot be read
    QStringList differences;  // every difference from the box, sides named
    std::vector<int> presets;  // the presets it holds besides the live settings
};

// The backups, newest first: time, reason and the first differences from the
// box's present state; files that cannot be read are listed as unreadable and
// cannot be restored.  Restore asks first (Cancel is the default).
//
// The window shows the list at once; the files are read afterwards, one per
// turn of the event loop, newest first, so that a folder of many large
// backups neither holds the window back nor keeps their documents in memory.
class BackupsWindow : public QDialog {
    Q_OBJECT
public:
    // Reads the backup of row `index`.
    using DetailsReader = std::function<BackupDetails(std::size_t index)>;

    BackupsWindow(const QString& folder, std::vector<BackupRow> rows, const QString& note, DetailsReader read,
                  QWidget* parent = nullptr);
    ~BackupsWindow() override;

    QTreeWidget* list() const { return tree_; }
    QPushButton* restore_button() const { return restore_; }
    QPushButton* presets_button() const { return presets_; }
    // How many differences a row shows before "… and N more".
    static constexpr int K_SHOWN_DIFFERENCES = 6;
    // Every difference of row `index` in a window of its own.
    QDialog* show_all_differences(std::size_t index);
    QPushButton* close_button() const { return close_; }
    const std::vector<BackupRow>& rows() const { return rows_; }
    // True once every row's file has been read.
    bool details_loaded() const { return next_ >= rows_.size(); }

    // The question before a restore; tests replace it.  True for Restore.
    std::function<bool(const QString& title, const QString& text)> ask;

signals:
    // The user confirmed restoring the backup in this file.
    void restoreRequested(const QString& path);
    // Every row's file has been read.
    void detailsLoaded();
    // The user asked for a backup of the presets and the live settings.
    void presetBackupRequested();

private:
    void on_restore();
    void update_buttons();
    void read_next();

    std::vector<BackupRow> rows_;
    DetailsReader read_;
    std::size_t next_ = 0;
    bool compared_ = true;  // differences from the box are shown
    QTreeWidget* tree_;
    QPushButton* restore_;
    QPushButton* presets_;
    QPushButton* close_;
};

class BackupStore;
struct BackupEntry;

// The rows of the backups window for the folder's list, without reading the
// files.
std::vector<BackupRow> backup_rows(const std::vector<BackupEntry>& entries);
// Reads one backup with the checks of a configuration file and, when `box`
// (a snapshot of the box) is given, lists its first differences from it.
BackupDetails backup_details(const BackupStore& store, const BackupEntry& entry, const nlohmann::ordered_json* box,
                             int output_count);
// Every difference, each with its sides named: "OUT 1: mute: box on → backup off".
QStringList differences_with_sides(const DocumentDiff& diff);
