#include "fw_version_check.h"

#include <exception>
#include <memory>
#include <vector>

#include <QNetworkAccessManager>
#include <QTextCodec>

#include "firmware_addresses.h"
#include "firmware_log.h"
#include "commands.h"
#include "http_get.h"
#include "link_port.h"
#include "mirror.h"
#include "version_json.h"

namespace {

// The body as text, or false when it is not valid UTF-8.
bool decode_utf8(const QByteArray& body, QString* text, QString* error)
{
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(body.constData(), body.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        *error = QStringLiteral("the answer is not UTF-8 text");
        return false;
    }
    return true;
}

}  // namespace

FW_VersionCheck::FW_VersionCheck(bool is_beta, LinkPort* link, QObject* parent)
    : QThread(parent), is_beta_(is_beta), link_(link)
{ }

void FW_VersionCheck::run()
{
    try {
        const QString address = fw::check_version_address(is_beta_);
        fw::log_now(QStringLiteral("Checking version from: ") + address);
        emit progress(QStringLiteral("Checking version from: ") + address);

        QString content;
        QString last_error;
        QString failure;
        QVariantMap result;
        if (fetch(fw::version_candidates(address), &content, &last_error, &failure)) {
            if (!report_members(content, &result)) {
                emit failed(QStringLiteral("bad answer: the version file is not a JSON object"));
                emit finished(QVariantMap());
                return;
            }
        } else {
            emit progress(QStringLiteral("Failed to fetch version info. Last error: ") + last_error);
            emit failed(failure);
        }
        // A check whose dialog has gone asks the box for nothing more.
        if (!isInterruptionRequested())
            request_device_version();
        result.insert(QStringLiteral("device_version"), QString::fromStdString(mirror().device_version()));
        emit finished(result);
    } catch (const std::exception& e) {
        fw::log_plain(QStringLiteral("Version Check Error: ") + QString::fromUtf8(e.what()));
        emit finished(QVariantMap());
    }
}

bool FW_VersionCheck::fetch(const QStringList& candidates, QString* content, QString* last_error, QString* failure)
{
    QNetworkAccessManager manager;
    std::vector<fw::AttemptFailure> attempts;
    for (const QString& url : candidates) {
        fw::HttpGet get(&manager, timeout_ms_);
        QByteArray body;
        QString error;
        if (get.open(QUrl(url), &error) && get.read_all(&body, &error)) {
            if (decode_utf8(body, content, &error))
                return true;
            attempts.push_back({fw::HttpGet::Failure::BadAnswer, QUrl(url).host(), error});
        } else {
            attempts.push_back({get.failure(), QUrl(url).host(), error});
        }
        fw::log_plain(QStringLiteral("===== Attempt failed for URL: %1 -> %2").arg(url, error));
        *last_error = error;
        if (isInterruptionRequested())
            break;
    }
    bool answered = false;
    for (const auto& a : attempts) {
        answered = answered || a.kind == fw::HttpGet::Failure::BadAnswer || a.kind == fw::HttpGet::Failure::TimedOut;
    }
    *failure = fw::describe_check_failure(attempts, answered || !network_probe_ || network_probe_());
    return false;
}

// Reports the members of the version file; false when the file is JSON but
// not an object (an unexpected failure, already logged).
bool FW_VersionCheck::report_members(const QString& content, QVariantMap* result)
{
    emit progress(QStringLiteral("--- Firmware Version Info ---"));
    const fw::VersionFile file = fw::parse_version_file(content);
    if (file.kind == fw::VersionFile::NotJson) {
        emit progress(QStringLiteral("Error parsing JSON content."));
        emit progress(content);
        emit failed(QStringLiteral("bad answer: the version file is not JSON"));
    } else if (file.kind == fw::VersionFile::NotObject) {
        fw::log_plain(QStringLiteral("Version Check Error: the version file is not a JSON object"));
        return false;
    } else {
        for (const auto& line : file.lines)
            emit progress(line);
        *result = file.members;
    }
    emit progress(QStringLiteral("----------------------------"));
    return true;
}

void FW_VersionCheck::request_device_version()
{
    try {
        if (link_ && link_->is_connected()) {
            emit progress(QStringLiteral("Reading device firmware version..."));
            link_->write(build_short_request(K_CMD_VERSION));
            // The box answers within a few polls; its reply is decoded into
            // the mirror on the GUI thread meanwhile.
            QThread::msleep(200);
        } else {
            emit progress(QStringLiteral("Device not connected, skipping hardware version check."));
        }
    } catch (const std::exception& e) {
        fw::log_plain(QStringLiteral("HID Version Check Error: ") + QString::fromUtf8(e.what()));
    }
}
