// Backups of the box's whole configuration, kept as ordinary configuration
// files in <user data folder>/Backups, named by local date, time and reason:
// 2026-12-15_211530_preset-recall-3.json (a name taken twice gets _2, _3…).
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "document_file.h"

struct BackupTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string text() const;  // "2026-12-15 21:15:30"
};

struct BackupEntry {
    std::filesystem::path path;
    std::string file_name;  // UTF-8
    bool recognised = false;  // the name has the backup form; otherwise a foreign file
    BackupTime time;  // when recognised
    std::string reason;  // when recognised: "preset-recall-3"
    int suffix = 1;  // 2, 3… for a second backup in the same second
    // When the file was really written (its modification time), and whether
    // that lies ahead of the clock (written while the clock was ahead).
    std::filesystem::file_time_type written{};
    bool from_the_future = false;
};

struct BackupWriteResult {
    bool ok = false;
    std::filesystem::path path;  // the new file when ok
    std::string error;  // what the caller shows when not ok
};

// A reason as it stands in a file name: lower-case letters, digits and
// single hyphens, at most 40 characters; "backup" when nothing is left.
std::string backup_reason_text(const std::string& reason);

// The file name of a backup made at `when` (local time) for `reason`.
std::string backup_file_name(const BackupTime& when, const std::string& reason, int suffix = 1);
// The parts of a backup file name; recognised false when it is not one.
BackupEntry parse_backup_file_name(const std::string& file_name);
BackupTime local_backup_time(std::time_t when);

class BackupStore {
public:
    static constexpr std::size_t K_DEFAULT_KEEP = 50;

    // `user_data_dir`: the user data folder (get_user_data_dir()).
    explicit BackupStore(std::filesystem::path user_data_dir, std::size_t keep = K_DEFAULT_KEEP);

    std::filesystem::path folder() const { return folder_; }
    std::size_t keep() const { return keep_; }
    void set_keep(std::size_t keep) { keep_ = keep < 1 ? 1 : keep; }

    // Writes the whole configuration atomically, then keeps the newest
    // keep() backups.  A document that is not a whole configuration, a
    // folder that cannot be made or written, or a full disk gives ok false
    // and a reason; nothing else is touched then.
    BackupWriteResult write(const ordered_json& document, const std::string& reason,
                            std::time_t when = std::time(nullptr));

    // Every file of the folder: backups newest first, then foreign files by
    // name.  An absent folder is an empty list.  Newest means last written
    // (the file's time, then the name): a name or a file time ahead of the
    // clock (a clock that was once ahead, a copied folder) never puts a
    // backup before those written since; backups from the future come last.
    std::vector<BackupEntry> list() const;

    // Reads a backup back with the checks of a configuration file; a foreign
    // file is refused without being read.
    DocumentRead read(const BackupEntry& entry) const;

    // Removes the oldest backups beyond `keep` (foreign files stay).
    // Returns how many were removed.
    std::size_t prune(std::size_t keep);

private:
    std::size_t prune_except(std::size_t keep, const std::filesystem::path& spared);

    std::filesystem::path folder_;
    std::size_t keep_;
};
