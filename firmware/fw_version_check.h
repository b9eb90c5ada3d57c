// Worker thread that fetches the published version file, reports its
// members line by line and asks the box for its own firmware version.
#pragma once

#include <QString>
#include <QThread>
#include <QVariantMap>

#include "check_failure.h"
#include "firmware_names.h"

class LinkPort;

class FW_VersionCheck : public QThread {
    Q_OBJECT
public:
    FW_VersionCheck(bool is_beta, LinkPort* link, QObject* parent = nullptr);

    // Time-out for connecting and for each read (10 s unless changed).
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    // Tells whether the computer has a network at all (fw::network_present
    // unless changed); asked only when no address answered.
    void set_network_probe(fw::NetworkProbe probe) { network_probe_ = std::move(probe); }

signals:
    void progress(const QString& line);
    // Why no version file could be read ("no network: ...", "bad answer:
    // ...", see describe_check_failure); comes before finished.
    void failed(const QString& reason);
    // The version file's members plus device_version; only device_version
    // when the file could not be fetched or parsed; empty after an
    // unexpected failure.
    void finished(const QVariantMap& result);

protected:
    void run() override;

private:
    bool fetch(const QStringList& candidates, QString* content, QString* last_error, QString* failure);
    bool report_members(const QString& content, QVariantMap* result);
    void request_device_version();

    bool is_beta_;
    LinkPort* link_;
    int timeout_ms_ = fw::K_CHECK_TIMEOUT_MS;
    fw::NetworkProbe network_probe_ = fw::network_present;
};
