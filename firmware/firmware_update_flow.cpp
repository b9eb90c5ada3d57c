#include "firmware_update_flow.h"
#include "plain_text.h"

#include <exception>
#include <stdexcept>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "firmware_addresses.h"
#include "firmware_downloader.h"
#include "firmware_log.h"
#include "firmware_names.h"
#include "firmware_url_dialog.h"
#include "fw_version_check.h"
#include "link_port.h"
#include "mirror.h"
#include "tool_process.h"

namespace {

const QString K_TOOL_IMAGE = QStringLiteral("NuvoISP.exe");

QString json_literal(const QString& text)
{
    const nlohmann::json value = text.toStdString();
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString quoted_literal(QString text)
{
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString device_version_or_unknown()
{
    const QString version = QString::fromStdString(mirror().device_version());
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

template <typename Thread> void stop_worker(const QPointer<Thread>& worker)
{
    if (!worker)
        return;
    worker->requestInterruption();
    worker->wait();
    delete worker.data();
}

}  // namespace

FirmwareUpdateFlow::FirmwareUpdateFlow(QWidget* window, LinkPort* link, RunJs run_js, QString tool_path)
    : QObject(window), window_(window), link_(link), run_js_(std::move(run_js)), tool_path_(std::move(tool_path))
{
    hooks_.warning = [](QWidget* parent, const QString& title, const QString& text) {
        show_plain_message(parent, QMessageBox::Warning, title, text);
    };
    hooks_.critical = [](QWidget* parent, const QString& title, const QString& text) {
        show_plain_message(parent, QMessageBox::Critical, title, text);
    };
    hooks_.question = [](QWidget* parent, const QString& title, const QString& text) {
        return show_plain_message(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No) == QMessageBox::Yes;
    };
    hooks_.run_dialog = [](FirmwareURLDialog* dialog) { dialog->exec(); };
}

FirmwareUpdateFlow::~FirmwareUpdateFlow()
{
    // A worker must not be destroyed while its thread runs.
    stop_worker(version_checker_);
    stop_worker(fw_downloader_);
}

QString FirmwareUpdateFlow::default_tool_path()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("UpdateTool/NuvoISP.exe"));
}

void FirmwareUpdateFlow::open_firmware_update()
{
    try {
        if (link_ && link_->is_connected()) {
            show_fixed_message(QStringLiteral("Requesting device firmware version..."));
            link_->write(build_short_request(K_CMD_VERSION));
            // The box's answer is decoded into the mirror meanwhile.
            QTimer::singleShot(300, this, &FirmwareUpdateFlow::_show_firmware_dialog);
        } else {
            _show_firmware_dialog();
        }
    } catch (const std::exception& e) {
        on_firmware_download_error(QString::fromUtf8(e.what()));
    }
}

void FirmwareUpdateFlow::_show_firmware_dialog()
{
    try {
        hide_mask();
        auto* dialog = new FirmwareURLDialog(window_);
        connect(dialog, &QDialog::finished, this, &FirmwareUpdateFlow::on_dialog_closed);
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog_ = dialog;
        dialog_version_data_.clear();
        // The tool opened by hand may rewrite the box as well: it is backed
        // up first, as before a download.
        connect(dialog->open_tool_button(), &QPushButton::clicked, this, [this] {
            if (before_update_ && !before_update_())
                return;
            launch_firmware_update_tool();
        });
        connect(dialog->check_button(), &QPushButton::clicked, this, &FirmwareUpdateFlow::check_update);
        connect(dialog->download_button(), &QPushButton::clicked, this, &FirmwareUpdateFlow::download_and_update);
        hooks_.run_dialog(dialog);
    } catch (const std::exception& e) {
        on_firmware_download_error(QString::fromUtf8(e.what()));
    }
}

void FirmwareUpdateFlow::check_update()
{
    FirmwareURLDialog* dialog = dialog_;
    if (!dialog)
        return;
    dialog->check_button()->setEnabled(false);
    dialog->check_button()->setText(QStringLiteral("Checking..."));

    auto* checker = new FW_VersionCheck(dialog->beta_box()->isChecked(), link_);
    if (timeout_ms_ > 0)
        checker->set_timeout_ms(timeout_ms_);
    if (network_probe_)
        checker->set_network_probe(network_probe_);
    check_failure_.clear();
    check_lines_to_page_ = true;
    connect(checker, &FW_VersionCheck::progress, this, [this](const QString& line) {
        if (check_lines_to_page_)
            show_message(line);
    });
    connect(checker, &FW_VersionCheck::failed, this, [this](const QString& reason) { check_failure_ = reason; });
    connect(checker, &FW_VersionCheck::finished, this, &FirmwareUpdateFlow::on_check_result);
    connect(checker, &QThread::finished, checker, &QObject::deleteLater);
    version_checker_ = checker;
    checker->start();
}

void FirmwareUpdateFlow::on_check_result(const QVariantMap& result)
{
    // The check's lines were shown in the page's mask; the dialog now shows
    // the result, so the mask goes.
    check_lines_to_page_ = false;
    release_mask();
    FirmwareURLDialog* dialog = dialog_;
    if (!dialog)
        return;  // closed while the check ran
    dialog_version_data_ = result;
    const QString newest = fw::first_text(result, {"version", "Version"});
    if (newest.isEmpty()) {
        QString reason = check_failure_;
        if (reason.isEmpty()) {
            reason = result.isEmpty() ? QStringLiteral("the check failed, see the log")
                                      : QStringLiteral("bad answer: the version file names no version");
        }
        fw::log_now(QStringLiteral("Version check found no newest version: ") + reason);
        dialog->set_server_version(QStringLiteral("Unknown (%1)").arg(reason));
    } else {
        dialog->set_server_version(newest);
    }
    dialog->set_device_version(device_version_or_unknown());
    dialog->check_button()->setEnabled(true);
    dialog->check_button()->setText(QStringLiteral("Check update"));
    const QString link = fw::first_text(result, {"url", "URL"});
    if (!link.isEmpty())
        dialog->url_edit()->setText(link);
    emit checkApplied(result);
}

void FirmwareUpdateFlow::on_dialog_closed()
{
    // A check still running was for this dialog only: its lines no longer
    // go to the page, and it ends early.
    check_lines_to_page_ = false;
    if (version_checker_ && version_checker_->isRunning())
        version_checker_->requestInterruption();
    release_mask();
}

void FirmwareUpdateFlow::release_mask()
{
    if (fw_downloader_ && fw_downloader_->isRunning())
        return;
    if (delayed_hides_ > 0)
        return;
    if (mask_held_elsewhere_ && mask_held_elsewhere_())
        return;
    hide_mask();
}

void FirmwareUpdateFlow::download_and_update()
{
    FirmwareURLDialog* dialog = dialog_;
    if (!dialog)
        return;
    QString input = dialog->get_url();
    if (input.isEmpty() && !dialog_version_data_.isEmpty())
        input = fw::K_VERSION_KEYWORD;
    if (input.isEmpty()) {
        hooks_.warning(dialog, QStringLiteral("Input Required"),
                       QStringLiteral("Please enter a URL or click 'Check update' first."));
        return;
    }
    const QVariantMap version_data = dialog_version_data_;
    const bool is_beta = dialog->beta_box()->isChecked();
    dialog->accept();
    start_firmware_download(input, version_data, is_beta);
}

void FirmwareUpdateFlow::start_firmware_download(const QString& input_url, const QVariantMap& version_data,
                                                 bool is_beta)
{
    try {
        if (asks_to_skip(version_data))
            return;
        if (before_update_ && !before_update_())
            return;
        auto* downloader = new FirmwareDownloader(input_url, version_data, is_beta);
        if (!download_dir_.isEmpty())
            downloader->set_download_dir(download_dir_);
        if (timeout_ms_ > 0)
            downloader->set_timeout_ms(timeout_ms_);
        connect(downloader, &QThread::started, this,
                [this] { show_message(QStringLiteral("Start Downloading firmware update...")); });
        connect(downloader, &FirmwareDownloader::progress, this, &FirmwareUpdateFlow::show_message);
        connect(downloader, &FirmwareDownloader::finished, this, &FirmwareUpdateFlow::on_firmware_download_finished);
        connect(downloader, &FirmwareDownloader::error, this, &FirmwareUpdateFlow::on_firmware_download_error);
        connect(downloader, &QThread::finished, downloader, &QObject::deleteLater);
        fw_downloader_ = downloader;
        downloader->start();
    } catch (const std::exception& e) {
        on_firmware_download_error(QString::fromUtf8(e.what()));
    }
}

// True when the box already runs the published version and the user does
// not want to download it again.
bool FirmwareUpdateFlow::asks_to_skip(const QVariantMap& version_data)
{
    if (version_data.isEmpty())
        return false;
    const QString server = fw::first_text(version_data, {"version", "Version"});
    const QString device = QString::fromStdString(mirror().device_version());
    if (server.isEmpty() || device.isEmpty() || server != device)
        return false;
    fw::log_plain(QStringLiteral("Skipping download: Device version %1 matches server version %2").arg(device, server));
    hide_mask();
    const QString text = QStringLiteral("Your device is already up to date (Version: %1).\n"
                                        "Do you want to download anyway?")
                             .arg(device);
    return !hooks_.question(window_, QStringLiteral("Firmware Update"), text);
}

void FirmwareUpdateFlow::on_firmware_download_finished(const QString& file_path)
{
    fw::log_now(QStringLiteral("Firmware download finished: ") + file_path);
    launch_firmware_update_tool();
}

void FirmwareUpdateFlow::on_firmware_download_error(const QString& error_msg)
{
    fw::log_now(QStringLiteral("Firmware download error: ") + error_msg);
    if (error_msg.contains(QLatin1String("Hash Mismatch"))) {
        hide_mask();
        hooks_.critical(window_, QStringLiteral("Verification Failed"),
                        QStringLiteral("Firmware verification failed:\n%1\n\nUpdate Cancelled.").arg(error_msg));
        return;
    }
    hooks_.warning(window_, QStringLiteral("Download Error"),
                   QString::fromUtf8("無法下載韌體更新檔案:\n%1\n\n將嘗試直接開啟更新程式。").arg(error_msg));
    launch_firmware_update_tool();
}

void FirmwareUpdateFlow::launch_firmware_update_tool()
{
    show_fixed_message(QStringLiteral("Starting Firmware Update Tool..."));
    try {
        start_tool();
    } catch (const std::exception& e) {
        fw::log_now(QStringLiteral("Error launching tool: ") + QString::fromUtf8(e.what()));
        hide_mask();
    }
}

void FirmwareUpdateFlow::start_tool()
{
    const QString path = QDir::toNativeSeparators(tool_path_);
    if (!QFileInfo(tool_path_).isFile()) {
        hide_mask();
        fw::log_now(QStringLiteral("Firmware update program not found at: ") + path);
        hooks_.warning(window_, QStringLiteral("File Not Found"), QString::fromUtf8("找不到韌體更新程式:\n") + path);
        return;
    }
    QString reason;
    const fw::ProcessProbe probe = fw::probe_process(K_TOOL_IMAGE, &reason);
    if (probe == fw::ProcessProbe::Running) {
        fw::log_now(QStringLiteral("NuvoISP.exe is already running. Skipping launch."));
        show_fixed_message(QStringLiteral("Firmware Update Tool is already open."));
        hide_mask_later(2000);
        return;
    }
    if (probe == fw::ProcessProbe::Unknown) {
        fw::log_now(QStringLiteral("Error checking process list: ") + reason);
    }
    if (!QProcess::startDetached(tool_path_, {})) {
        throw std::runtime_error(("the program could not be started: " + path).toStdString());
    }
    fw::log_now(QStringLiteral("Successfully launched firmware update program: ") + path);
    hide_mask_later(3000);
}

void FirmwareUpdateFlow::show_message(const QString& text)
{
    run_js_(QStringLiteral("showLoadingMessage(%1);").arg(json_literal(text)));
}

void FirmwareUpdateFlow::show_fixed_message(const QString& text)
{
    run_js_(QStringLiteral("showLoadingMessage(%1);").arg(quoted_literal(text)));
}

void FirmwareUpdateFlow::hide_mask()
{
    run_js_(QStringLiteral("hideLoadingMask();"));
}

void FirmwareUpdateFlow::hide_mask_later(int ms)
{
    ++delayed_hides_;
    QTimer::singleShot(ms, this, [this] {
        --delayed_hides_;
        hide_mask();
    });
}
