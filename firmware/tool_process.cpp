#include "tool_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace fw {

#ifdef Q_OS_WIN

ProcessProbe probe_process(const QString& image_name, QString* error)
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist"), {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + image_name});
    if (!tasklist.waitForFinished(10000)) {
        *error = tasklist.errorString();
        tasklist.kill();
        return ProcessProbe::Unknown;
    }
    // Bytes that do not decode are dropped.
    QString output = QString::fromLocal8Bit(tasklist.readAllStandardOutput());
    output.remove(QChar::ReplacementCharacter);
    return output.contains(image_name) ? ProcessProbe::Running : ProcessProbe::NotRunning;
}

#else

namespace {

// A process that has ended but not been reaped yet still has its name.
bool is_zombie(const QString& pid_dir)
{
    QFile stat(pid_dir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;  // gone meanwhile
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
    return state == 'Z' || state == 'X';
}

// The process's name as the kernel keeps it, and its program as started.
bool process_has_name(const QString& pid_dir, const QString& image_name)
{
    if (is_zombie(pid_dir))
        return false;
    QFile comm(pid_dir + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == image_name) {
        return true;
    }
    QFile cmdline(pid_dir + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QByteArray program = cmdline.readAll().split('\0').value(0);
    return QFileInfo(QString::fromLocal8Bit(program)).fileName() == image_name;
}

}  // namespace

ProcessProbe probe_process(const QString& image_name, QString* error)
{
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) {
        *error = QStringLiteral("no process table at /proc");
        return ProcessProbe::Unknown;
    }
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (numeric && process_has_name(proc.filePath(entry), image_name))
            return ProcessProbe::Running;
    }
    return ProcessProbe::NotRunning;
}

#endif

}  // namespace fw
