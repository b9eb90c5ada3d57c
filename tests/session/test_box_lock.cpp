// The box lock against whatever may be found at its name: it never hangs,
// never keeps the user out because of a file a crash or another program left,
// and says what is wrong and where when it cannot be taken.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "box_lock.h"

namespace {

QString lock_path(const QTemporaryDir& dir)
{
    return dir.filePath(QString::fromLatin1(BoxLock::K_FILE_NAME));
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct Leftover {
    const char* name;
    void (*make)(const QTemporaryDir& dir);
};

const Leftover K_LEFTOVERS[] = {
    {"nothing", [](const QTemporaryDir&) {}},
    {"a FIFO (opening it must not wait for a writer)",
     [](const QTemporaryDir& dir) { ASSERT_EQ(::mkfifo(QFile::encodeName(lock_path(dir)).constData(), 0600), 0); }},
    {"an empty file (a power cut)", [](const QTemporaryDir& dir) { write_bytes(lock_path(dir), QByteArray()); }},
    {"random bytes",
     [](const QTemporaryDir& dir) {
         std::mt19937 gen(26);
         QByteArray bytes;
         for (int i = 0; i < 3000; ++i)
             bytes += char(gen() & 0xff);
         write_bytes(lock_path(dir), bytes);
     }},
    {"a dangling link",
     [](const QTemporaryDir& dir) { ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), lock_path(dir))); }},
    {"a link to a file of the user's",
     [](const QTemporaryDir& dir) {
         write_bytes(dir.filePath(QStringLiteral("thesis.txt")), "years of work");
         ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("thesis.txt")), lock_path(dir)));
     }},
    {"a lock naming another host",
     [](const QTemporaryDir& dir) { write_bytes(lock_path(dir), "4242\norvolo-cli\nsome-other-host\nboot\n"); }},
    {"a lock of a program that has ended here",
     [](const QTemporaryDir& dir) { write_bytes(lock_path(dir), "999999999\norvolo\nlocalhost\n\n"); }},
    {"a huge sparse file",
     [](const QTemporaryDir& dir) {
         const int fd = ::open(QFile::encodeName(lock_path(dir)).constData(), O_RDWR | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
         ::close(fd);
     }},
};

}  // namespace

TEST(BoxLock, WhateverWasLeftAtItsNameIsTakenOver)
{
    for (const Leftover& l : K_LEFTOVERS) {
        SCOPED_TRACE(l.name);
        QTemporaryDir dir;
        l.make(dir);
        {
            BoxLock lock(dir.path());
            ASSERT_TRUE(lock.take()) << lock.message().toStdString();
            EXPECT_EQ(lock.state(), BoxLock::State::Taken);
            EXPECT_TRUE(lock.message().isEmpty());
            // A regular file of the user's alone, small, naming this process.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(lock.path()).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_LT(st.st_size, 1024);
            QFile f(lock.path());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readLine().startsWith(QByteArray::number(qint64(::getpid()))));

            // Held now: a second program is told who and where.
            BoxLock second(dir.path());
            EXPECT_FALSE(second.take());
            EXPECT_EQ(second.state(), BoxLock::State::Held);
            EXPECT_TRUE(second.message().contains(QStringLiteral("in use by"))) << second.message().toStdString();
            EXPECT_TRUE(second.message().contains(lock.path())) << second.message().toStdString();
            EXPECT_TRUE(second.holder().contains(QString::number(::getpid()))) << second.holder().toStdString();
        }
        // Nothing a link pointed to was touched or made.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone"))));
        if (QFile::exists(dir.filePath(QStringLiteral("thesis.txt")))) {
            QFile thesis(dir.filePath(QStringLiteral("thesis.txt")));
            ASSERT_TRUE(thesis.open(QIODevice::ReadOnly));
            EXPECT_EQ(thesis.readAll(), QByteArray("years of work"));
        }
        // Let go: the next start takes it.
        BoxLock next(dir.path());
        EXPECT_TRUE(next.take()) << next.message().toStdString();
    }
}

// The holder's name comes from the file: only its first few kilobytes are
// read, control characters are left out and markup stays text (the window
// shows it as plain text).
TEST(BoxLock, TheHoldersNameIsReadBoundedAndCleaned)
{
    QTemporaryDir dir;
    const QByteArray native = QFile::encodeName(lock_path(dir));
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray content = "1234\n<a href='https://example.com'>Click</a>\x1b[2J\nhost\n" + QByteArray(100000, 'x');
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // another program holds it

    BoxLock lock(dir.path());
    EXPECT_FALSE(lock.take());
    EXPECT_EQ(lock.state(), BoxLock::State::Held);
    EXPECT_TRUE(lock.holder().startsWith(QStringLiteral("<a href='https://example.com'>Click</a>[2J (process 1234)")))
        << lock.holder().toStdString();
    EXPECT_FALSE(lock.holder().contains(QChar(0x1b)));
    ::close(fd);
    EXPECT_TRUE(lock.take()) << lock.message().toStdString();
}

// A folder that cannot be written is not "in use": the message says what it
// is and names the file.
TEST(BoxLock, AFolderThatCannotBeWrittenHasItsOwnMessage)
{
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
        // The superuser writes anywhere; /sys refuses even it.
        folder = QStringLiteral("/sys");
        if (::access("/sys", W_OK) == 0 &&
            ::open("/sys/orvolo-box.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) >= 0)
            GTEST_SKIP() << "no folder here refuses a new file";
    }
    BoxLock lock(folder);
    EXPECT_FALSE(lock.take());
    EXPECT_EQ(lock.state(), BoxLock::State::FolderNotWritable);
    EXPECT_FALSE(lock.message().contains(QStringLiteral("in use")));
    EXPECT_TRUE(lock.message().contains(QStringLiteral("cannot be written"))) << lock.message().toStdString();
    EXPECT_TRUE(lock.message().contains(lock.path())) << lock.message().toStdString();
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("read-only"))).constData(), 0700);
}

// Without a user data folder the lock goes to the user's own runtime folder,
// never to a folder others can write (where anyone could lock everyone out).
TEST(BoxLock, NeverFallsBackIntoASharedFolder)
{
    QTemporaryDir dir;
    const QString own = dir.filePath(QStringLiteral("run-user"));
    const QString shared = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(own) && QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);

    QString why;
    EXPECT_EQ(BoxLock::lock_folder(QStringLiteral("/home/u/Orvolo"), own, &why), QStringLiteral("/home/u/Orvolo"));
    EXPECT_EQ(BoxLock::lock_folder(QString(), own, &why), own);
    EXPECT_EQ(BoxLock::lock_folder(QString(), shared, &why), QString());
    EXPECT_TRUE(why.contains(shared)) << why.toStdString();
    why.clear();
    EXPECT_EQ(BoxLock::lock_folder(QString(), QString(), &why), QString());
    EXPECT_FALSE(why.isEmpty());
}
