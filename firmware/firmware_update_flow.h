// The main window's firmware update flow: ask the box for its version, show
// the update dialog, check for and download the newest firmware, and start
// the vendor's flashing tool.  The main window owns one and delegates the
// page's firmware request and the dialog's actions to it; it is a child of
// that window and goes with it.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "firmware_downloader.h"
#include "firmware_url_dialog.h"
#include "fw_version_check.h"

class LinkPort;
class QWidget;

class FirmwareUpdateFlow : public QObject {
    Q_OBJECT
public:
    using RunJs = std::function<void(const QString& js)>;

    // run_js runs a JavaScript text in the control page; tool_path is the
    // flashing tool (default_tool_path() in the program).
    FirmwareUpdateFlow(QWidget* window, LinkPort* link, RunJs run_js, QString tool_path);
    ~FirmwareUpdateFlow() override;

    // UpdateTool/NuvoISP.exe in the program's own folder.
    static QString default_tool_path();

    void set_tool_path(const QString& path) { tool_path_ = path; }
    QString tool_path() const { return tool_path_; }
    // Where downloads are saved; empty means the user's Downloads folder.
    void set_download_dir(const QString& dir) { download_dir_ = dir; }
    // Network time-out handed to the workers; 0 keeps their own.
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    // Handed to the version check: whether the computer has a network.
    void set_network_probe(fw::NetworkProbe probe) { network_probe_ = std::move(probe); }
    // Whether something outside the flow (a state read of the box) holds
    // the page's loading mask; the flow then leaves the mask alone when its
    // own work ends.
    void set_mask_holder(std::function<bool()> held) { mask_held_elsewhere_ = std::move(held); }
    // Asked before a firmware download starts (the window backs the box up
    // there); false stops the update.
    void set_before_update(std::function<bool()> go_on) { before_update_ = std::move(go_on); }

    // The message boxes and the modal run of the dialog, replaceable by tests.
    struct Hooks {
        std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
        // True for Yes; No is the default button.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> question;
        std::function<void(FirmwareURLDialog* dialog)> run_dialog;
    };
    Hooks& hooks() { return hooks_; }

    FirmwareURLDialog* dialog() const { return dialog_; }
    FW_VersionCheck* version_checker() const { return version_checker_; }
    FirmwareDownloader* fw_downloader() const { return fw_downloader_; }
    QVariantMap dialog_version_data() const { return dialog_version_data_; }

public slots:
    void open_firmware_update();
    void _show_firmware_dialog();
    void check_update();
    void download_and_update();
    void start_firmware_download(const QString& input_url, const QVariantMap& version_data, bool is_beta);
    void launch_firmware_update_tool();
    void on_firmware_download_finished(const QString& file_path);
    void on_firmware_download_error(const QString& error_msg);

signals:
    // The check's result has been applied to the open dialog.
    void checkApplied(const QVariantMap& result);

private:
    void on_check_result(const QVariantMap& result);
    void on_dialog_closed();
    // Hides the mask unless a download, a pending tool start or something
    // outside the flow still holds it.
    void release_mask();
    bool asks_to_skip(const QVariantMap& version_data);
    void show_message(const QString& text);
    void show_fixed_message(const QString& text);
    void hide_mask();
    void hide_mask_later(int ms);
    void start_tool();

    QWidget* window_;
    LinkPort* link_;
    RunJs run_js_;
    QString tool_path_;
    QString download_dir_;
    int timeout_ms_ = 0;
    fw::NetworkProbe network_probe_;
    std::function<bool()> mask_held_elsewhere_;
    std::function<bool()> before_update_;
    int delayed_hides_ = 0;  // hides of the mask still waiting on their timer
    bool check_lines_to_page_ = false;  // the running check's lines go to the page
    QString check_failure_;
    Hooks hooks_;
    QPointer<FirmwareURLDialog> dialog_;
    QVariantMap dialog_version_data_;
    QPointer<FW_VersionCheck> version_checker_;
    QPointer<FirmwareDownloader> fw_downloader_;
};
