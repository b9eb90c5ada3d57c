// Test harness: the loopback storage server (fake_storage.py) in a child
// process, a temporary folder for its files, and the settings pointed at it.
#pragma once

#include <functional>
#include <ostream>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

class FakeStorage {
public:
    FakeStorage();
    ~FakeStorage();

    // Writes a file for a route's body_file; returns its path.
    QString write_file(const QString& name, const QByteArray& bytes);
    // Starts the server with these routes and points every firmware host
    // setting at it; false (with the reason in error()) when it did not start.
    bool start(const nlohmann::json& routes);

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString dir() const { return dir_.path(); }
    QString error() const { return error_; }
    // Request targets in the order they came.
    QStringList requests() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Bytes 0..250 repeated: a firmware image of the given size.
QByteArray firmware_bytes(int size);
// Lower-case SHA-256 of the bytes.
QString sha256_hex(const QByteArray& bytes);
// Runs the event loop until pred holds or the bound (ms) passes.
bool wait_until(const std::function<bool()>& pred, int bound_ms = 20000);
