#include "firmware_downloader.h"

#include <exception>
#include <memory>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QStandardPaths>

#include "drive_confirm.h"
#include "firmware_addresses.h"
#include "firmware_log.h"
#include "http_get.h"

using fw::FirmwareError;

namespace {

// The cookie store of one download; Google Drive leaves its confirmation
// token in a cookie named download_warning_<...>.
class DownloadCookieJar : public QNetworkCookieJar {
public:
    QString download_warning() const
    {
        for (const QNetworkCookie& cookie : allCookies()) {
            if (cookie.name().contains("download_warning") && !cookie.value().isEmpty()) {
                return QString::fromUtf8(cookie.value());
            }
        }
        return QString();
    }
};

// Moves a file that must not be used as firmware out of the way.
void set_aside(const QString& part_path, const QString& path)
{
    const QString failed = path + QStringLiteral(".failed");
    QFile::remove(failed);
    if (QFile::rename(part_path, failed)) {
        fw::log_now(QStringLiteral("Unusable download kept as: ") + QDir::toNativeSeparators(failed));
    } else if (QFile::remove(part_path)) {
        fw::log_now(QStringLiteral("Unusable download removed: ") + QDir::toNativeSeparators(part_path));
    }
}

}  // namespace

FirmwareDownloader::FirmwareDownloader(QString url, QVariantMap version_data, bool is_beta, QObject* parent)
    : QThread(parent),
      url_(std::move(url)),
      version_data_(std::move(version_data)),
      is_beta_(is_beta),
      download_dir_(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
{ }

void FirmwareDownloader::run()
{
    try {
        download();
    } catch (const FirmwareError& e) {
        emit error(e.message());
    } catch (const std::exception& e) {
        emit error(QString::fromUtf8(e.what()));
    }
}

void FirmwareDownloader::download()
{
    const QString address = fw::resolve_download_address(url_, version_data_, is_beta_);
    const QString url = fw::download_url_for(address);
    QString name = fw::file_name_from_address(address);
    const QDir dir(download_dir_);
    if (download_dir_.isEmpty() || !dir.mkpath(QStringLiteral("."))) {
        throw FirmwareError(QStringLiteral("Cannot use the Downloads folder: ") + download_dir_);
    }

    emit progress(QStringLiteral("Connecting..."));
    QNetworkAccessManager manager;
    manager.setCookieJar(new DownloadCookieJar);
    auto answer = std::make_unique<fw::HttpGet>(&manager, timeout_ms_);
    QString reason;
    if (!answer->open(QUrl(url), &reason))
        throw FirmwareError(reason);
    confirm_if_asked(&manager, url, &answer);

    const QByteArray disposition = answer->header("Content-Disposition");
    if (!disposition.isEmpty())
        name = fw::content_disposition_name(QString::fromUtf8(disposition), name);
    name = fw::safe_file_name(name);
    const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
    const QString part_path = path + QStringLiteral(".part");

    save_body(answer.get(), part_path, name);
    answer->close();
    emit progress(QStringLiteral("Calculating hash..."));
    const QString digest = sha256_of(part_path);
    fw::log_now(QStringLiteral("Downloaded file hash (SHA-256): ") + digest);
    emit progress(QStringLiteral("File Hash: ") + digest);
    verify(digest, part_path, path);

    QFile::remove(path);
    if (!QFile::rename(part_path, path)) {
        set_aside(part_path, path);
        throw FirmwareError(QStringLiteral("Cannot save the file as ") + QDir::toNativeSeparators(path));
    }
    emit finished(QDir::toNativeSeparators(path));
}

// Google Drive's warning page: a download_warning cookie or an HTML page
// carrying the confirmation token.  With a token the first answer is
// dropped and the confirmed address fetched instead.
void FirmwareDownloader::confirm_if_asked(QNetworkAccessManager* manager, const QString& url,
                                          std::unique_ptr<fw::HttpGet>* answer)
{
    QString reason;
    auto* jar = static_cast<DownloadCookieJar*>(manager->cookieJar());
    QString token = jar->download_warning();
    if (token.isEmpty()) {
        const QString type = QString::fromUtf8((*answer)->header("Content-Type"));
        if (!type.contains(QLatin1String("text/html"), Qt::CaseInsensitive))
            return;
        QByteArray bytes;
        if (!(*answer)->read_all(&bytes, &reason))
            throw FirmwareError(reason);
        (*answer)->close();
        QString page = QString::fromUtf8(bytes);
        page.remove(QChar::ReplacementCharacter);
        token = fw::find_confirm_token(page);
        if (token.isEmpty())
            throw FirmwareError(fw::html_page_failure(page));
    }
    (*answer)->close();
    auto confirmed = std::make_unique<fw::HttpGet>(manager, timeout_ms_);
    if (!confirmed->open(QUrl(url + QStringLiteral("&confirm=") + token), &reason)) {
        throw FirmwareError(reason);
    }
    *answer = std::move(confirmed);
}

void FirmwareDownloader::save_body(fw::HttpGet* answer, const QString& part_path, const QString& name)
{
    QFile file(part_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FirmwareError(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(part_path), file.errorString()));
    }
    const qint64 total = answer->content_length();
    emit progress(QStringLiteral("Downloading %1...").arg(name));
    qint64 count = 0;
    QString reason;
    const bool ok = answer->read_blocks(
        fw::K_DOWNLOAD_BLOCK,
        [&](const QByteArray& block, QString* error) {
            if (file.write(block) != block.size()) {
                *error = file.errorString();
                return false;
            }
            count += block.size();
            const QString line = fw::download_progress_line(count, total);
            if (!line.isEmpty())
                emit progress(line);
            return true;
        },
        &reason);
    if (ok && !file.flush())
        reason = file.errorString();
    file.close();
    if (!ok || !reason.isEmpty()) {
        set_aside(part_path, part_path.chopped(5));
        throw FirmwareError(reason);
    }
}

QString FirmwareDownloader::sha256_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FirmwareError(
            QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(fw::K_HASH_BLOCK);
        if (block.isEmpty()) {
            throw FirmwareError(
                QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void FirmwareDownloader::verify(const QString& digest, const QString& part_path, const QString& path)
{
    const QString expected = fw::first_text(version_data_, {"SHA256", "sha256", "HASH", "hash"}).toLower();
    if (expected.isEmpty())
        return;
    if (expected != digest) {
        const QString message = QStringLiteral("Hash Mismatch!\nExpected: %1\nActual: %2").arg(expected, digest);
        fw::log_now(message);
        set_aside(part_path, path);
        throw FirmwareError(message);
    }
    fw::log_now(QStringLiteral("Hash verification successful."));
    emit progress(QStringLiteral("Hash verification successful."));
}
