// Only one program drives the box at a time: the window program and the
// command line each take this lock (a lock file in the user data folder)
// before they open the link.
//
// The lock is the operating system's lock on the open file (released by the
// system when the program ends, however it ends); the file's content only
// names the holder.  The file is opened without following links and without
// blocking, only a regular file is used, and at most a few kilobytes of it are
// read: whatever a crash, a power cut or another program left at its name
// (an empty file, random bytes, a link, a FIFO, a huge file) never keeps the
// user out.  Where the file system has no such locks, the content decides: a
// holder that is not alive on this host (process and boot) is stale, and so
// is content that cannot be read once it is a few seconds old.
#pragma once

#include <QString>

#include <memory>

#ifdef _WIN32
class QLockFile;
#endif

class BoxLock {
public:
    enum class State {
        NotTaken,  // take() not called yet
        Taken,  // this object holds the box
        Held,  // another program holds it
        NoFolder,  // no private folder for the lock file
        FolderNotWritable,  // the folder is read-only or full
        Unusable,  // something at the lock file's name that cannot be replaced
    };

    // `folder` empty: the user data folder, or else the user's own runtime
    // folder; never a folder shared with other users.
    explicit BoxLock(const QString& folder = QString());
    ~BoxLock();
    BoxLock(const BoxLock&) = delete;
    BoxLock& operator=(const BoxLock&) = delete;

    // True when this process now holds the box.  Otherwise state() and
    // message() say why.  A lock left by a program that has ended is taken
    // over.
    bool take();
    State state() const { return state_; }
    // "orvolo-cli (process 1234)", or "another program" when the lock file
    // does not say; control characters left out.  Shown as plain text.
    QString holder() const { return holder_; }
    // The whole message for the user: what is wrong, the lock file's path and
    // how to free it.  Empty while the box is held by this object.
    QString message() const { return message_; }
    QString path() const { return path_; }

    // The folder for the lock file: the user data folder when there is one,
    // else `runtime_dir` when it is the user's own and closed to others,
    // else none (empty, with the reason in `why_not`).
    static QString lock_folder(const QString& user_data_dir, const QString& runtime_dir, QString* why_not);

    // The exit code of a program that found the box held by another (or
    // could not take the lock).
    static constexpr int K_EXIT_BOX_HELD = 6;
    // The lock file's name in the user data folder.
    static constexpr const char* K_FILE_NAME = "orvolo-box.lock";
    // At most this much of a lock file is read.
    static constexpr int K_READ_MAX = 4096;
    // Content that cannot be read is stale once the file is this old (only
    // where the file system has no locks; a program may be writing it).
    static constexpr int K_UNREADABLE_GRACE_S = 5;

private:
    bool refuse(State state, const QString& message);
    bool take_file();

    QString path_;
    QString holder_;
    QString message_;
    State state_ = State::NotTaken;
#ifdef _WIN32
    std::unique_ptr<QLockFile> lock_;
#else
    int fd_ = -1;
#endif
};
