#include "bounded_file.h"

#include "utils.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

FileRead outcome(FileReadStatus status, std::string error)
{
    FileRead r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

std::string name_of(const fs::path& path)
{
    return "'" + utf8_from_path(path) + "'";
}

FileRead too_large(const fs::path& path, unsigned long long size, std::size_t max_bytes)
{
    return outcome(FileReadStatus::Refused,
                   "cannot read " + name_of(path) + ": it holds " + std::to_string(size) +
                       " bytes, more than the limit of " + std::to_string(max_bytes));
}

FileRead not_regular(const fs::path& path)
{
    return outcome(FileReadStatus::Refused, "cannot read " + name_of(path) + ": it is not a regular file");
}

}  // namespace

#ifndef _WIN32

// POSIX: the type is checked before opening (opening a FIFO for reading
// waits for a writer), the file is opened without blocking, and checked
// again on the open descriptor in case it was replaced in between.
FileRead read_regular_file(const fs::path& path, std::size_t max_bytes)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return outcome(FileReadStatus::Missing, "cannot read " + name_of(path) + ": no such file");
        return outcome(FileReadStatus::Failed, "cannot read " + name_of(path) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return not_regular(path);
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
        return too_large(path, static_cast<unsigned long long>(st.st_size), max_bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return outcome(FileReadStatus::Failed, "cannot open " + name_of(path) + ": " + std::strerror(errno));
    FileRead r;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular(path);
    }
    r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return outcome(FileReadStatus::Failed, "cannot read " + name_of(path) + ": " + std::strerror(e));
        }
        if (n == 0)
            break;
        r.bytes.append(buffer, static_cast<std::size_t>(n));
        if (r.bytes.size() > max_bytes) {  // grew while being read
            ::close(fd);
            return too_large(path, r.bytes.size(), max_bytes);
        }
    }
    ::close(fd);
    r.status = FileReadStatus::Ok;
    return r;
}

#else

// Windows: no FIFOs among ordinary paths; devices and pipes are not regular
// files and are refused by the type check.
FileRead read_regular_file(const fs::path& path, std::size_t max_bytes)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return outcome(FileReadStatus::Missing, "cannot read " + name_of(path) + ": no such file");
    if (ec)
        return outcome(FileReadStatus::Failed, "cannot read " + name_of(path) + ": " + ec.message());
    if (status.type() != fs::file_type::regular)
        return not_regular(path);
    const auto size = fs::file_size(path, ec);
    if (ec)
        return outcome(FileReadStatus::Failed, "cannot read " + name_of(path) + ": " + ec.message());
    if (size > max_bytes)
        return too_large(path, size, max_bytes);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return outcome(FileReadStatus::Failed, "cannot open " + name_of(path));
    FileRead r;
    r.bytes.resize(max_bytes + 1);
    in.read(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
    r.bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return outcome(FileReadStatus::Failed, "cannot read " + name_of(path));
    if (r.bytes.size() > max_bytes)
        return too_large(path, r.bytes.size(), max_bytes);
    r.status = FileReadStatus::Ok;
    return r;
}

#endif
