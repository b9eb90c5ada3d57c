#include "box_lock.h"

#include <QDir>

#include <exception>

#include "utils.h"

BoxLock::BoxLock(const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        try {
            dir = QString::fromStdString(get_user_data_dir());
        } catch (const std::exception&) {
            dir = QDir::tempPath();
        }
    }
    path_ = QDir(dir).filePath(QString::fromLatin1(K_FILE_NAME));
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: a program may hold the box for days.  A lock whose
    // process has ended is still recognised and taken over.
    lock_->setStaleLockTime(0);
}

BoxLock::~BoxLock()
{
    if (lock_ && lock_->isLocked())
        lock_->unlock();
}

bool BoxLock::take()
{
    if (lock_->isLocked())
        return true;
    if (lock_->tryLock(0)) {
        holder_.clear();
        return true;
    }
    qint64 pid = 0;
    QString host, app;
    if (lock_->getLockInfo(&pid, &host, &app)) {
        holder_ =
            QStringLiteral("%1 (process %2)").arg(app.isEmpty() ? QStringLiteral("another program") : app).arg(pid);
    } else {
        holder_ = QStringLiteral("another program");
    }
    return false;
}
