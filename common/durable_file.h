// Replacing a file so that, whatever happens (a full disk, a crash, a power
// cut), its name holds either the old bytes or the new ones, never a part or
// nothing: the bytes go to a new file beside it, that file is flushed to the
// disk, renamed over the old one, and the folder is flushed so the new name
// is on the disk too (where the platform allows).  Plain C++; every writer of
// the program goes through here.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

enum class FileAccess {
    // Only the user may read or write it (0600): the program's own files in
    // the user data folder (backups, slots, preset names, the lock).
    Private,
    // As an ordinary save: an existing file keeps its permissions, a new one
    // gets the usual ones (0666 less the umask).
    Ordinary,
};

// Empty on success, else the reason, naming the file; any previous file is
// left as it was and no temporary file stays behind.
std::string write_file_durably(const std::filesystem::path& path, const std::string& bytes,
                               FileAccess access = FileAccess::Private);

// create_directories, every folder it makes private to the user (0700).
// False with `ec` set when the folder cannot be made or a file has its name.
bool make_private_folders(const std::filesystem::path& dir, std::error_code& ec);

// The mark in the names of the temporary files write_file_durably makes
// ("<name>.tmp-…"); listings of a folder leave such files out.
constexpr const char* K_DURABLE_TEMP_MARK = ".tmp-";
