#include "durable_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "utils.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + utf8_from_path(path) + "\"";
}

std::string error_text(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

fs::path temporary_beside(const fs::path& path)
{
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(::getpid());
#endif
    fs::path tmp = path;
    tmp += std::string(K_DURABLE_TEMP_MARK) + std::to_string(pid) + "-" + std::to_string(counter++);
    return tmp;
}

#ifndef _WIN32

// Writes everything, going on after a short write or a signal.
bool write_all(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t mode_for(const fs::path& path, FileAccess access)
{
    if (access == FileAccess::Private)
        return S_IRUSR | S_IWUSR;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void flush_folder(const fs::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);  // not every file system can; the file itself is on disk
    ::close(fd);
}

#endif

}  // namespace

std::string write_file_durably(const fs::path& path, const std::string& bytes, FileAccess access)
{
    const fs::path tmp = temporary_beside(path);
#ifdef _WIN32
    int fd = -1;
    (void)access;  // the user data folder is the user's own on Windows
    const int pmode = _S_IREAD | _S_IWRITE;
    if (_wsopen_s(&fd, tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYRW, pmode) !=
            0 ||
        fd < 0)
        return "cannot create a file in " + quoted(path.parent_path()) + " (" + error_text(errno) + ")";
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        const int n = _write(fd, bytes.data() + done, chunk);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    const int write_errno = errno;
    ok = ok && _commit(fd) == 0;
    _close(fd);
#else
    const int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_for(path, access));
    if (fd < 0)
        return "cannot create a file in " + quoted(path.parent_path()) + " (" + error_text(errno) + ")";
    // The umask may have taken bits away from an ordinary file's mode; a
    // private one must not have more than its owner's.
    if (access == FileAccess::Private)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    bool ok = write_all(fd, bytes);
    int write_errno = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        write_errno = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
#endif
    std::error_code ignored;
    if (!ok) {
        fs::remove(tmp, ignored);
        return "cannot write " + quoted(path) + " (" + error_text(write_errno) + "; is the disk full?)";
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ignored);
        return "cannot replace " + quoted(path) + ": " + ec.message();
    }
#ifndef _WIN32
    flush_folder(path.parent_path());
#endif
    return std::string();
}

bool make_private_folders(const fs::path& dir, std::error_code& ec)
{
    ec.clear();
    // The folders that are missing, outermost first.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        std::error_code probe;
        if (fs::exists(fs::symlink_status(p, probe)))
            break;
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    for (const fs::path& p : missing) {
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
            ec.clear();
        } else if (ec) {
            return false;
        }
    }
    if (!fs::is_directory(dir, ec)) {
        if (!ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}
