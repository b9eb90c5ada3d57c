// Backups of the box's whole configuration before an operation that
// overwrites many settings, and the box's configuration as a document for a
// preview.  Works on the device session alone (no widgets): the window
// program and the command line both use it.
#pragma once

#include <QString>

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "backup_store.h"

class DeviceSession;

class BoxBackups {
public:
    // `user_data_dir` empty: the user data folder (get_user_data_dir()).
    explicit BoxBackups(DeviceSession* session, std::filesystem::path user_data_dir = {});

    struct Snapshot {
        bool ok = false;
        nlohmann::ordered_json document;  // the box's whole configuration when ok
        QString error;  // why not
    };
    // The box's whole configuration in the form a save writes, from the box
    // model; only while the model is current (the caller reads the box first
    // otherwise).
    Snapshot snapshot() const;

    struct Written {
        bool ok = false;
        QString path;  // the new backup
        QString error;  // why none was written; nothing else was touched then
        double write_ms = 0;  // time spent writing the file (and pruning)
    };
    // A snapshot written as a backup for `reason` ("preset-recall-3").
    Written write(const std::string& reason) const;
    // `document` (a snapshot taken just before) written as a backup.
    Written write(const nlohmann::ordered_json& document, const std::string& reason) const;

    // The folder's backups, with the number kept from the settings.
    BackupStore store() const;
    // Where the backups are, or why there is no user data folder.
    std::filesystem::path folder() const { return store().folder(); }
    QString folder_problem() const { return folder_problem_; }

private:
    DeviceSession* session_;
    std::filesystem::path dir_;
    QString folder_problem_;
};

#include "document_compare.h"

// The unit the box shows delays in (0 ms, 1 cm, 2 inch), from a snapshot;
// the mirror's when the snapshot names none.
int box_delay_unit(const nlohmann::ordered_json& box);
// What a bulk load of `document` would change on a box holding `box` (a
// snapshot): delays read in the box's unit, as the load reads them, and only
// the channels the box has.
DocumentDiff load_diff(const nlohmann::ordered_json& box, const nlohmann::ordered_json& document, int output_channels);
