// Worker thread that turns the user's input into a download address,
// downloads the firmware into the Downloads folder (past Google Drive's
// confirmation page where one comes) and checks its SHA-256 digest.
//
// The body is written to "<name>.part" and gets its own name only when it
// is complete and, where the version data names a digest, verified.  A file
// that failed is left as "<name>.failed", so the flashing tool is never
// offered a partial or unverified image under a firmware name.
#pragma once

#include <memory>

#include <QString>
#include <QThread>
#include <QVariantMap>

#include "firmware_names.h"

namespace fw {
class HttpGet;
}
class QNetworkAccessManager;

class FirmwareDownloader : public QThread {
    Q_OBJECT
public:
    FirmwareDownloader(QString url, QVariantMap version_data, bool is_beta, QObject* parent = nullptr);

    // The folder the file is saved in; the user's Downloads folder unless set.
    void set_download_dir(const QString& dir) { download_dir_ = dir; }
    QString download_dir() const { return download_dir_; }
    // Time-out for connecting and for each read (60 s unless changed).
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }

signals:
    void progress(const QString& line);
    void finished(const QString& file_path);
    void error(const QString& reason);

protected:
    void run() override;

private:
    void download();
    void confirm_if_asked(QNetworkAccessManager* manager, const QString& url, std::unique_ptr<fw::HttpGet>* answer);
    void save_body(fw::HttpGet* answer, const QString& part_path, const QString& name);
    QString sha256_of(const QString& path);
    void verify(const QString& digest, const QString& part_path, const QString& path);

    QString url_;
    QVariantMap version_data_;
    bool is_beta_;
    QString download_dir_;
    int timeout_ms_ = fw::K_DOWNLOAD_TIMEOUT_MS;
};
