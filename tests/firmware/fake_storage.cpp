/*
 * Runs a Python storage server as a child process and gives tests the helpers they need around it.
 * Starting it writes the routes and an empty request log into the temporary folder, launches the
 * script and reads the port from its first output line. Only then are the global settings
 * redirected, since the base address contains that port. The log file is the channel back: it is
 * read afresh whenever a test asks for the requests.
 */
#include "fake_storage.h"

#include <functional>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include "settings.h"

namespace {
// Applies twice in start(): once to launching the process, then again to waiting for the port
// line.
constexpr int K_START_BOUND_MS = 10000;
}

FakeStorage::FakeStorage() = default;

FakeStorage::~FakeStorage()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();  // the server ends when its input closes
    // This ends the server before the members are destroyed, so it is gone when dir_ removes its
    // files.
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString FakeStorage::write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

bool FakeStorage::start(const nlohmann::json& routes)
{
    const QString routes_path = write_file(QStringLiteral("routes.json"), QByteArray::fromStdString(routes.dump(2)));
    write_file(QStringLiteral("requests.log"), QByteArray());
    // The system's interpreter first: wrappers found on PATH can take a
    // second or more just to start.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        error_ = QStringLiteral("python3 not found");
        return false;
    }
    // Errors go to the test's own output; standard output stays piped because the port is read
    // from it.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(python,
                   {QStringLiteral(FAKE_STORAGE_SCRIPT), routes_path, dir_.filePath(QStringLiteral("requests.log"))});
    if (!process_.waitForStarted(K_START_BOUND_MS)) {
        error_ = process_.errorString();
        return false;
    }
    QDeadlineTimer deadline(K_START_BOUND_MS);
    // A read may deliver only part of a line, so this waits for a whole one under a single
    // deadline.
    while (!process_.canReadLine() && !deadline.hasExpired()) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
    }
    // toInt() gives 0 for empty or non-numeric text, so a timeout, an early exit and odd output
    // all end in the check below.
    port_ = process_.readLine().trimmed().toInt();
    if (port_ <= 0) {
        error_ = QStringLiteral("the storage server printed no port");
        return false;
    }
    const std::string base_url = base().toStdString();
    settings::firebase_rest_base = base_url;
    settings::gcs_public_base = base_url;
    settings::drive_base = base_url;
    settings::drive_host = host().toStdString();
    return true;
}

QStringList FakeStorage::requests() const
{
    QFile log(dir_.filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray firmware_bytes(int size)
{
    QByteArray bytes(size, '\0');
    // The pattern wraps at 251, so byte 251 is 0 again. Blocks of 4096 bytes start at different
    // values (0, then 80), so a lost or swapped block changes the content.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool wait_until(const std::function<bool()>& pred, int bound_ms)
{
    QDeadlineTimer deadline(bound_ms);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // bound of 0. processEvents returns at once when nothing is pending; the short sleep keeps the
    // loop from spinning.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}
