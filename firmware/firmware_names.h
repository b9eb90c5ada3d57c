// Fixed names of the firmware publication and of the download.
#pragma once

#include <QString>

namespace fw {

inline const QString K_FIRMWARE_FOLDER = QStringLiteral("Orvolo Firmware");
inline const QString K_VERSION_FILE = QStringLiteral("version.json");
inline const QString K_VERSION_FILE_BETA = QStringLiteral("versionbeta.json");
// The download's fallback for the beta channel is spelt with a hyphen.
inline const QString K_VERSION_FILE_BETA_DOWNLOAD = QStringLiteral("version-beta.json");
inline const QString K_DEFAULT_FIRMWARE_NAME = QStringLiteral("Orvolo-MCU-V1.1.5-20260130.bin");
inline const QString K_DEFAULT_SAVED_NAME = QStringLiteral("firmware_update.bin");
inline const QString K_VERSION_KEYWORD = QStringLiteral("gs_version_url");
inline const QByteArray K_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

constexpr int K_CHECK_TIMEOUT_MS = 10000;
constexpr int K_DOWNLOAD_TIMEOUT_MS = 60000;
constexpr qint64 K_DOWNLOAD_BLOCK = 8192;
constexpr qint64 K_HASH_BLOCK = 4096;
constexpr qint64 K_PROGRESS_STEP = 262144;

}  // namespace fw
