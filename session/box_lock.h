// Only one program drives the box at a time: the window program and the
// command line each take this lock (a lock file in the user data folder)
// before they open the link.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

class BoxLock {
public:
    // `folder` empty: the user data folder.
    explicit BoxLock(const QString& folder = QString());
    ~BoxLock();

    // True when this process now holds the box.  Otherwise holder() says
    // which program does.  A lock left by a program that has ended is taken
    // over.
    bool take();
    // "orvolo-cli (process 1234)", or an empty text when unknown.
    QString holder() const { return holder_; }
    QString path() const { return path_; }

    // The exit code of a program that found the box held by another.
    static constexpr int K_EXIT_BOX_HELD = 6;
    // The lock file's name in the user data folder.
    static constexpr const char* K_FILE_NAME = "orvolo-box.lock";

private:
    QString path_;
    QString holder_;
    std::unique_ptr<QLockFile> lock_;
};
