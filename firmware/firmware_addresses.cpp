#include "firmware_addresses.h"

#include <QRegularExpression>
#include <QUrl>

#include "firmware_log.h"
#include "firmware_names.h"
#include "settings.h"

namespace fw {
namespace {

QString setting(const std::string& value)
{
    return QString::fromStdString(value);
}

QString first_capture(const QString& pattern, const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The path of an address the way a URL splitter sees it: after an optional
// scheme and "//authority", up to the first "?" or "#".
QString address_path(const QString& address)
{
    QString rest = address;
    const QRegularExpressionMatch scheme = QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:")).match(rest);
    if (scheme.hasMatch())
        rest = rest.mid(scheme.capturedLength());
    if (rest.startsWith(QLatin1String("//"))) {
        const int end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")), 2);
        rest = end < 0 ? QString() : rest.mid(end);
    }
    const int stop = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return stop < 0 ? rest : rest.left(stop);
}

QString after_last_separator(const QString& name)
{
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

QString firmware_file_name(const QVariantMap& version_data)
{
    const QString name = first_text(version_data, {"Name", "name"});
    return name.isEmpty() ? K_DEFAULT_FIRMWARE_NAME : name;
}

}  // namespace

QString encode_object_path(const QString& object_path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(object_path));
}

QString firmware_folder_address(const QString& file_name)
{
    return QStringLiteral("gs://%1/%2/%3").arg(setting(settings::firmware_bucket()), K_FIRMWARE_FOLDER, file_name);
}

QString check_version_address(bool is_beta)
{
    return firmware_folder_address(is_beta ? K_VERSION_FILE_BETA : K_VERSION_FILE);
}

QString download_version_address(bool is_beta)
{
    return firmware_folder_address(is_beta ? K_VERSION_FILE_BETA_DOWNLOAD : K_VERSION_FILE);
}

GsAddress split_gs_address(const QString& address)
{
    static const QRegularExpression re(QStringLiteral("^gs://([^/]+)/([^?#]+)(\\?.*)?"),
                                       QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(address);
    GsAddress parts;
    if (!m.hasMatch())
        return parts;
    parts.ok = true;
    parts.bucket = m.captured(1);
    parts.object_path = m.captured(2);
    parts.query = m.captured(3);
    return parts;
}

QStringList bucket_variants(const QString& bucket)
{
    QString legacy = bucket;
    legacy.replace(setting(settings::bucket_domain_current), setting(settings::bucket_domain_legacy));
    return {bucket, legacy, bucket.section(QLatin1Char('.'), 0, 0)};
}

QStringList version_candidates(const QString& gs_address)
{
    const GsAddress parts = split_gs_address(gs_address);
    const QString encoded = encode_object_path(parts.object_path);
    QString spaced = parts.object_path;
    spaced.replace(QLatin1Char(' '), QLatin1String("%20"));
    QStringList candidates;
    for (const QString& variant : bucket_variants(parts.bucket)) {
        candidates
            << QStringLiteral("%1/v0/b/%2/o/%3?alt=media").arg(setting(settings::firebase_rest_base), variant, encoded);
        candidates << QStringLiteral("%1/%2/%3").arg(setting(settings::gcs_public_base), variant, spaced);
    }
    return candidates;
}

QString first_text(const QVariantMap& data, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString value = data.value(QLatin1String(key)).toString();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString resolve_download_address(const QString& input, const QVariantMap& version_data, bool is_beta)
{
    if (input.isEmpty())
        throw FirmwareError(QStringLiteral("URL cannot be empty"));

    if (input == K_VERSION_KEYWORD) {
        if (version_data.isEmpty())
            return download_version_address(is_beta);
        const QString token = first_text(version_data, {"GS_token", "gs_token"});
        if (token.isEmpty())
            return download_version_address(is_beta);
        const QString address =
            firmware_folder_address(firmware_file_name(version_data)) + QStringLiteral("?token=") + token;
        log_now(QStringLiteral("Derived GS URL: ") + address);
        return address;
    }

    static const QRegularExpression token_re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    if (token_re.match(input.trimmed().toLower()).hasMatch()) {
        return firmware_folder_address(firmware_file_name(version_data)) + QStringLiteral("?token=") + input;
    }
    return input;
}

QString download_url_for(const QString& address)
{
    QString drive_id = first_capture(
        QRegularExpression::escape(setting(settings::drive_host)) + QStringLiteral("/file/d/([^/?#]+)"), address);
    if (drive_id.isEmpty())
        drive_id = first_capture(QStringLiteral("id=([^&]+)"), address);
    if (!drive_id.isEmpty()) {
        QString url = setting(settings::drive_base) + QStringLiteral("/uc?export=download&id=") + drive_id;
        const QString confirm = first_capture(QStringLiteral("confirm=([^&]+)"), address);
        if (!confirm.isEmpty())
            url += QStringLiteral("&confirm=") + confirm;
        return url;
    }

    if (address.startsWith(QLatin1String("gs://"))) {
        const GsAddress parts = split_gs_address(address);
        if (!parts.ok) {
            throw FirmwareError(QStringLiteral("Failed to parse Firebase link: Invalid GS URL format: ") + address);
        }
        QString url =
            QStringLiteral("%1/v0/b/%2/o/%3?alt=media")
                .arg(setting(settings::firebase_rest_base), parts.bucket, encode_object_path(parts.object_path));
        if (!parts.query.isEmpty())
            url += QLatin1Char('&') + parts.query.mid(1);
        return url;
    }
    return address;
}

QString file_name_from_address(const QString& address)
{
    const QString segment = address_path(address).section(QLatin1Char('/'), -1);
    const QString name = after_last_separator(QUrl::fromPercentEncoding(segment.toUtf8()));
    if (name.isEmpty() || !name.contains(QLatin1Char('.')))
        return K_DEFAULT_SAVED_NAME;
    return name;
}

QString content_disposition_name(const QString& header, const QString& current)
{
    const QString found = first_capture(QStringLiteral("filename=\"?([^\"]+)\"?"), header);
    const QString name = after_last_separator(found);
    return name.isEmpty() ? current : name;
}

QString safe_file_name(const QString& name)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\x00-\\x1f\\x7f<>:\"/\\\\|?*]"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(unsafe)) {
        return K_DEFAULT_SAVED_NAME;
    }
    return name;
}

QString download_progress_line(qint64 count, qint64 total)
{
    if (count % K_PROGRESS_STEP >= K_DOWNLOAD_BLOCK)
        return QString();
    const QString size = QString::number(static_cast<double>(count) / 1024.0 / 1024.0, 'f', 2) + QStringLiteral(" MB");
    if (total <= 0)
        return QStringLiteral("Downloading... ") + size;
    const auto percent = static_cast<qint64>(static_cast<double>(count) / static_cast<double>(total) * 100.0);
    return QStringLiteral("Downloading... %1% (%2)").arg(percent).arg(size);
}

}  // namespace fw
