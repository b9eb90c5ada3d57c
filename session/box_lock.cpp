#include "box_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <exception>

#include "utils.h"

#ifdef _WIN32
#include <QLockFile>
#else
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A line of the lock file as it may be shown: no control characters, at most
// `max` characters.
QString shown_text(const QString& text, int max)
{
    QString out;
    for (const QChar c : text) {
        if (out.size() >= max) {
            out += QChar(0x2026);
            break;
        }
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        out += c;
    }
    return out.trimmed();
}

struct LockContent {
    bool readable = false;  // pid, program and host were found
    qint64 pid = 0;
    QString program, host, boot;
};

// "pid\nprogram\nhost\nboot id\n" (the first three lines are also what
// older versions of the program wrote).
LockContent parse_content(const QByteArray& bytes)
{
    LockContent c;
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3)
        return c;
    const QByteArray pid = lines[0].trimmed();
    if (pid.isEmpty() || pid.size() > 10)
        return c;
    for (const char ch : pid)
        if (ch < '0' || ch > '9')
            return c;
    c.pid = pid.toLongLong();
    c.program = shown_text(QString::fromUtf8(lines[1]), 64);
    c.host = shown_text(QString::fromUtf8(lines[2]), 64);
    if (lines.size() > 3)
        c.boot = shown_text(QString::fromUtf8(lines[3]), 64);
    c.readable = c.pid > 0 && !c.host.isEmpty();
    return c;
}

QString this_host()
{
    return shown_text(QSysInfo::machineHostName(), 64);
}

[[maybe_unused]] QString this_boot()
{
#ifdef Q_OS_LINUX
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (f.open(QIODevice::ReadOnly))
        return shown_text(QString::fromLatin1(f.read(64)), 64);
#endif
    return QString();
}

QString this_program()
{
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return shown_text(name.isEmpty() ? QStringLiteral("orvolo") : name, 64);
}

QString holder_of(const LockContent& c)
{
    if (!c.readable)
        return QStringLiteral("another program");
    QString text = QStringLiteral("%1 (process %2)")
                       .arg(c.program.isEmpty() ? QStringLiteral("another program") : c.program)
                       .arg(c.pid);
    if (c.host != this_host())
        text += QStringLiteral(" on %1").arg(c.host);
    return text;
}

[[maybe_unused]] QString error_text(int err)
{
#ifdef _WIN32
    Q_UNUSED(err);
    return QString();
#else
    return QString::fromLocal8Bit(std::strerror(err));
#endif
}

#ifndef _WIN32

bool alive_here(const LockContent& c)
{
    if (!c.readable || c.host != this_host())
        return false;
    const QString boot = this_boot();
    if (!c.boot.isEmpty() && !boot.isEmpty() && c.boot != boot)
        return false;
    if (c.pid > 0x7fffffff)
        return false;
    return ::kill(static_cast<pid_t>(c.pid), 0) == 0 || errno == EPERM;
}

QByteArray read_bounded(int fd)
{
    QByteArray bytes(BoxLock::K_READ_MAX, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    } while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? static_cast<int>(n) : 0);
    return bytes;
}

void write_content(int fd)
{
    const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + this_program().toUtf8() +
        '\n' + this_host().toUtf8() + '\n' + this_boot().toUtf8() + '\n';
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // names the host and its boot: the user's alone
    if (::ftruncate(fd, 0) != 0)
        return;  // the lock holds without its content
    ssize_t n;
    do {
        n = ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
    } while (n < 0 && errno == EINTR);
}

bool same_file(const QByteArray& path, int fd)
{
    struct stat at {}, held {};
    return ::lstat(path.constData(), &at) == 0 && ::fstat(fd, &held) == 0 && at.st_dev == held.st_dev &&
        at.st_ino == held.st_ino;
}

#endif

}  // namespace

QString BoxLock::lock_folder(const QString& user_data_dir, const QString& runtime_dir, QString* why_not)
{
    if (!user_data_dir.isEmpty())
        return user_data_dir;
#ifndef _WIN32
    if (!runtime_dir.isEmpty()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(runtime_dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
            return runtime_dir;
        if (why_not)
            *why_not = QStringLiteral("there is no user data folder, and the runtime folder \"%1\" is not private "
                                      "to this user")
                           .arg(runtime_dir);
        return QString();
    }
#endif
    if (why_not)
        *why_not = QStringLiteral("there is no user data folder and no private runtime folder (XDG_RUNTIME_DIR)");
    return QString();
}

BoxLock::BoxLock(const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        QString user, why_user;
        try {
            user = QString::fromStdString(get_user_data_dir());
        } catch (const std::exception& e) {
            why_user = QString::fromLocal8Bit(e.what());
        }
        QString why;
        dir = lock_folder(user, qEnvironmentVariable("XDG_RUNTIME_DIR"), &why);
        if (dir.isEmpty()) {
            // A shared folder (/tmp) would let any user lock everyone out.
            state_ = State::NoFolder;
            message_ = QStringLiteral("The box lock cannot be taken: %1%2. Make sure the user data folder can be "
                                      "made (set HOME or APPDATA) and try again.")
                           .arg(why, why_user.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why_user));
            return;
        }
    }
    path_ = QDir(dir).filePath(QString::fromLatin1(K_FILE_NAME));
}

BoxLock::~BoxLock()
{
#ifdef _WIN32
    if (lock_ && lock_->isLocked())
        lock_->unlock();
#else
    if (fd_ >= 0) {
        const QByteArray native = QFile::encodeName(path_);
        if (same_file(native, fd_))
            ::unlink(native.constData());
        ::close(fd_);
    }
#endif
}

bool BoxLock::refuse(State state, const QString& message)
{
    state_ = state;
    message_ = message;
    return false;
}

bool BoxLock::take()
{
    if (state_ == State::Taken)
        return true;
    if (path_.isEmpty())
        return false;  // no folder: the message says so
    holder_.clear();
    message_.clear();
    return take_file();
}

#ifdef _WIN32

bool BoxLock::take_file()
{
    if (!lock_) {
        lock_ = std::make_unique<QLockFile>(path_);
        lock_->setStaleLockTime(0);
    }
    if (lock_->tryLock(0)) {
        state_ = State::Taken;
        return true;
    }
    if (lock_->error() == QLockFile::PermissionError)
        return refuse(State::FolderNotWritable,
                      QStringLiteral("The box lock cannot be taken: the lock file \"%1\" cannot be made (is the "
                                     "folder read-only or full?). Make the folder writable and try again.")
                          .arg(QDir::toNativeSeparators(path_)));
    qint64 pid = 0;
    QString host, app;
    LockContent c;
    if (lock_->getLockInfo(&pid, &host, &app)) {
        c.readable = pid > 0;
        c.pid = pid;
        c.host = shown_text(host, 64);
        c.program = shown_text(app, 64);
    }
    holder_ = holder_of(c);
    return refuse(State::Held, QStringLiteral("The box is in use by %1 (lock file \"%2\"). Close that program and "
                                              "try again; the lock is freed when it ends.")
                                   .arg(holder_, QDir::toNativeSeparators(path_)));
}

#else

bool BoxLock::take_file()
{
    const QByteArray native = QFile::encodeName(path_);
    const QString shown_path = path_;
    auto not_writable = [&](int err) {
        return refuse(State::FolderNotWritable,
                      QStringLiteral("The box lock cannot be taken: the folder \"%1\" cannot be written (%2). Make "
                                     "it writable, or free some space, and try again; the lock file is \"%3\".")
                          .arg(QDir::toNativeSeparators(QFileInfo(path_).absolutePath()), error_text(err),
                               shown_path));
    };
    auto unusable = [&](const QString& what) {
        return refuse(State::Unusable, QStringLiteral("The box lock cannot be taken: \"%1\" %2. Remove it and try "
                                                      "again.")
                                           .arg(shown_path, what));
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP || err == ENXIO || err == EOPNOTSUPP || err == ENODEV) {
                // A link (followed never, so a dangling one too) or a socket:
                // not a lock of this program.  Its name is freed.
                if (::unlink(native.constData()) == 0)
                    continue;
                return err == ELOOP ? unusable(QStringLiteral("is a link and cannot be removed (%1)")
                                                   .arg(error_text(errno)))
                                    : unusable(QStringLiteral("is not a file (%1)").arg(error_text(errno)));
            }
            if (err == EACCES || err == EROFS || err == EPERM || err == ENOSPC || err == EDQUOT)
                return not_writable(err);
            if (err == EISDIR)
                return unusable(QStringLiteral("is a folder"));
            return unusable(QStringLiteral("cannot be opened (%1)").arg(error_text(err)));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // A FIFO or a device where the lock file should be.
            ::close(fd);
            if (::unlink(native.constData()) == 0)
                continue;
            return unusable(QStringLiteral("is not a file and cannot be removed (%1)").arg(error_text(errno)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!same_file(native, fd)) {  // removed by the program that just let it go
                ::close(fd);
                continue;
            }
            write_content(fd);
            fd_ = fd;
            state_ = State::Taken;
            return true;
        }
        const int lock_err = errno;
        const LockContent content = parse_content(read_bounded(fd));
        if (lock_err == EWOULDBLOCK || lock_err == EINTR) {
            // Held by a running program (the system lets go of the lock
            // when a program ends, however it ends).
            ::close(fd);
            holder_ = holder_of(content);
            return refuse(State::Held, QStringLiteral("The box is in use by %1 (lock file \"%2\"). Close that program "
                                                      "and try again; the lock is freed when it ends.")
                                           .arg(holder_, shown_path));
        }
        // A file system without locks: the content decides.
        const bool young = std::time(nullptr) - st.st_mtime < K_UNREADABLE_GRACE_S;
        if (content.readable ? alive_here(content) : young) {
            ::close(fd);
            holder_ = holder_of(content);
            return refuse(State::Held,
                          QStringLiteral("The box is in use by %1 (lock file \"%2\"). Close that program and try "
                                         "again. If no such program runs, delete the lock file.")
                              .arg(holder_, shown_path));
        }
        write_content(fd);
        fd_ = fd;
        state_ = State::Taken;
        return true;
    }
    return unusable(QStringLiteral("keeps being replaced"));
}

#endif
