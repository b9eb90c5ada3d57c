// Reading a file whole, but only a regular file below a size limit, and
// without ever blocking: a FIFO, a device such as /dev/zero, a directory or
// a link to any of them is refused before it is read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

enum class FileReadStatus {
    Ok,
    Missing,  // no such file
    Refused,  // not a regular file, or above the limit
    Failed,  // could not be opened or read
};

struct FileRead {
    FileReadStatus status = FileReadStatus::Failed;
    std::string bytes;  // the whole file when status is Ok
    std::string error;  // why not, naming the file
    bool ok() const { return status == FileReadStatus::Ok; }
};

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);
