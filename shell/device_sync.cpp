// Keeping the page in step with the box: the loading mask around each state
// read, the page of the model the box reports, every report pushed into the
// page, and the disconnect warning.  The session reads the box and parses
// every report; this is what the page sees of it.
#include <QMessageBox>
#include <QUrl>
#include <QWebEngineView>

#include "box_control.h"
#include "main_window.h"
#include "mirror.h"
#include "page_bridge.h"

void MainWindow::send_initial_data()
{
    if (!session_ || !session_->is_connected()) {
        log_line(QStringLiteral("%1: No device connected. Initial data not sent.").arg(now_stamp()));
        return;
    }
    // A read in the middle of a sequence would show the box half changed and
    // miss what follows: the session starts it once the sequence has ended.
    if (session_->sequence_running())
        log_line(QStringLiteral("%1: State read waits for the running sequence.").arg(now_stamp()));
    session_->read_state();
}

// The read requests are on the link: the page waits under its mask until
// 2.5 s after the latest read.
void MainWindow::on_state_read_started()
{
    page_->show_loading_mask();
    ignore_handle_data_ = true;
    log_line(QStringLiteral("%1: Initial data sent (42 read requests).").arg(now_stamp()));
    emit initialDataSent();
}

void MainWindow::reset_ignore_handle_data()
{
    ignore_handle_data_ = false;
    if (preset_load_in_progress_) {
        preset_load_in_progress_ = false;
        if (!loaded_file_.isEmpty())
            show_notice(QStringLiteral("Loaded %1").arg(loaded_file_));
        loaded_file_.clear();
    } else {
        page_->update_all_channels();
        page_->reset_to_channel_zero();
    }
    page_->hide_loading_mask();
    log_line(QStringLiteral("%1: Reconnection timer expired. handle_data is now active.").arg(now_stamp()));
}

void MainWindow::update_ui(const QString& text)
{
    if (session_)
        session_->on_report(text);
}

void MainWindow::on_link_error(const QString&)
{
    if (!wizard_applying_)
        page_->set_indicator(0);
}

void MainWindow::on_model_detected(int model)
{
    if (model == model_id_)
        return;
    model_id_ = model;
    // The report that made the switch is not shown: its page is going.
    skip_push_ = true;
    if (model == K_MODEL_ISTRA) {
        load_secondary_page();
    } else {
        browser_->load(QUrl::fromLocalFile(html_file_path_));
        log_line(QStringLiteral("%1: Primary (VANTA) page loaded.").arg(now_stamp()));
    }
}

void MainWindow::on_report(const Report& report)
{
    if (report.cmd == K_CMD_GLOBAL) {
        log_line(QStringLiteral("Received model_id: %1").arg(report.arg));
        if (skip_push_) {
            skip_push_ = false;
            return;
        }
    }
    if (report.cmd == K_CMD_VERSION)
        page_->set_fw_version(QString::fromStdString(mirror().device_version()));
    if (wizard_applying_)
        return;
    // A quiet box answers every poll alike: leave the page alone then.
    if (report.cmd == K_CMD_METERS && report.text == last_meter_document_)
        return;
    push_document(QString::fromStdString(report.text));
    if (report.cmd == K_CMD_METERS)
        last_meter_document_ = report.text;
    else if (report.cmd == K_CMD_GLOBAL)
        page_->show_offline(false);  // the box's own settings are shown again
}

void MainWindow::show_device_disconnect_warning()
{
    if (disconnect_warning_msg_ && disconnect_warning_msg_->isVisible()) {
        disconnect_warning_msg_->raise();
        disconnect_warning_msg_->activateWindow();
        return;
    }
    if (disconnect_warning_shown_)
        return;
    disconnect_warning_shown_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Device Status"),
                                QStringLiteral("Device Disconnect"), QMessageBox::Ok, this);
    // Wide enough that the window manager shows the whole title.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 16em; }"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    connect(box, &QDialog::finished, this, [this] {
        disconnect_warning_shown_ = false;
        disconnect_warning_msg_ = nullptr;
    });
    disconnect_warning_msg_ = box;
    box->show();
}

void MainWindow::handle_device_reconnected()
{
    disconnect_warning_shown_ = false;
    if (disconnect_warning_msg_ && disconnect_warning_msg_->isVisible()) {
        QMessageBox* box = disconnect_warning_msg_;
        disconnect_warning_msg_ = nullptr;
        box->close();
    }
    page_->set_indicator(1);
    send_initial_data();
}
