// From what the user typed (a link, a bare download token or the keyword for
// the checked firmware) to a download address, a download URL and a file
// name.  Plain functions, no network.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <initializer_list>
#include <stdexcept>

namespace fw {

// A download step that failed; what() is the message shown to the user.
class FirmwareError : public std::runtime_error {
public:
    explicit FirmwareError(const QString& message) : std::runtime_error(message.toStdString()) { }
    QString message() const { return QString::fromUtf8(what()); }
};

// Percent-encodes every UTF-8 byte except letters, digits and "-._~".
QString encode_object_path(const QString& object_path);

// gs://<firmware bucket>/Orvolo Firmware/<file name>
QString firmware_folder_address(const QString& file_name);
// The version file that the check reads (versionbeta.json for beta).
QString check_version_address(bool is_beta);
// The version file that a keyword download falls back to (version-beta.json).
QString download_version_address(bool is_beta);

struct GsAddress {
    bool ok = false;
    QString bucket;
    QString object_path;
    QString query;  // with its leading "?", or empty
};
// Splits gs://<bucket>/<object path>[?query]; ok is false when it does not match.
GsAddress split_gs_address(const QString& address);

// The three bucket variants, in order: as configured, with the legacy
// domain, and the name before its first full stop.
QStringList bucket_variants(const QString& bucket);
// The six addresses tried for a version file (duplicates kept).
QStringList version_candidates(const QString& gs_address);

// The first of the keys whose value is present and not empty, as text.
QString first_text(const QVariantMap& data, std::initializer_list<const char*> keys);

// Steps from the input to the address; throws FirmwareError for empty input.
QString resolve_download_address(const QString& input, const QVariantMap& version_data, bool is_beta);
// Steps from the address to the URL that is fetched; throws FirmwareError
// for a gs:// address that cannot be parsed.
QString download_url_for(const QString& address);
// The saved file's name as the address gives it (firmware_update.bin when
// the address gives none).
QString file_name_from_address(const QString& address);
// The name a Content-Disposition header gives, or current when it gives none.
QString content_disposition_name(const QString& header, const QString& current);
// The name made safe to join with the Downloads folder: no folder parts,
// not "." or "..", no control or reserved characters; otherwise
// firmware_update.bin.
QString safe_file_name(const QString& name);

// The progress line after a block, or an empty text when none is due.
// total <= 0 means the size is not known.
QString download_progress_line(qint64 count, qint64 total);

}  // namespace fw
