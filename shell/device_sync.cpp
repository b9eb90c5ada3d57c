// Keeping page and box in step: the whole-state read, model detection,
// reply decoding into the page, and the disconnect warning.
#include <QMessageBox>
#include <QUrl>
#include <QWebEngineView>

#include <algorithm>
#include <exception>

#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "mirror.h"
#include "parser.h"

namespace {

// Bytes 0 and 1 of a frame text, read the way the decoder reads them.
bool leading_bytes(const QString& text, int& cmd, int& second)
{
    // Only digits and commas count; stop once the second number is complete,
    // so that a reply costs a few characters here, not a copy of its text.
    int values[2] = {0, 0};
    bool seen[2] = {false, false};
    int index = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(',')) {
            if (++index == 2)
                break;
        } else if (c.unicode() >= '0' && c.unicode() <= '9') {
            seen[index] = true;
            values[index] = std::min(values[index] * 10 + (c.unicode() - '0'), 1000);
        }
    }
    if (index < 1 || !seen[0] || !seen[1] || values[0] > 255 || values[1] > 255)
        return false;
    cmd = values[0];
    second = values[1];
    return true;
}

}  // namespace

void MainWindow::send_initial_data()
{
    if (!link->is_connected()) {
        log_line(QStringLiteral("%1: No device connected. Initial data not sent.").arg(now_stamp()));
        return;
    }
    // A read in the middle of a sequence would show the box half changed and
    // miss what follows: the session starts it once the sequence has ended.
    if (session->sequence_running() && !session->read_pending_after_sequence())
        log_line(QStringLiteral("%1: State read waits for the running sequence.").arg(now_stamp()));
    try {
        session->read_state();
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: Error sending initial data: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
    }
}

// The read requests are on the link: the page waits under its mask until
// the session's ignore window has passed.
void MainWindow::on_state_read_started()
{
    run_js(QStringLiteral("showLoadingMask();"));
    ignore_handle_data = true;
    log_line(QStringLiteral("%1: Initial data sent (42 read requests).").arg(now_stamp()));
    emit initialDataSent();
}

void MainWindow::reset_ignore_handle_data()
{
    ignore_handle_data = false;
    if (preset_load_in_progress) {
        preset_load_in_progress = false;
        if (!loaded_file.isEmpty())
            show_notice(QStringLiteral("Loaded %1").arg(loaded_file));
        loaded_file.clear();
    } else {
        run_js(QStringLiteral("updateAllChannels();"));
        run_js(QStringLiteral("if (controller.outControl && controller.outControl.resetToChannelZero) { "
                              "controller.outControl.resetToChannelZero(); }"));
    }
    run_js(QStringLiteral("hideLoadingMask();"));
    log_line(QStringLiteral("%1: Reconnection timer expired. handle_data is now active.").arg(now_stamp()));
}

void MainWindow::update_ui(const QString& text)
{
    if (text.contains(QLatin1String("Ercode"))) {
        if (!wizard_applying)
            run_js(QStringLiteral("fms_context.ovrc.value = 0;"));
        if (bulk && !link->is_connected())
            abort_bulk_on_loss();
        return;
    }

    int cmd = -1, model_id = -1;
    if (leading_bytes(text, cmd, model_id) && cmd == K_CMD_GLOBAL) {
        log_line(QStringLiteral("Received model_id: %1").arg(model_id));
        if (model_id == K_MODEL_ISTRA && modelID != K_MODEL_ISTRA) {
            modelID = K_MODEL_ISTRA;
            load_secondary_page();
            return;
        }
        if (model_id == K_MODEL_VANTA && modelID != K_MODEL_VANTA) {
            modelID = K_MODEL_VANTA;
            browser->load(QUrl::fromLocalFile(html_file_path));
            log_line(QStringLiteral("%1: Primary (VANTA) page loaded.").arg(now_stamp()));
            return;
        }
    }

    const std::optional<std::string> document = session->decode_report(text);
    if (!document)
        return;

    if (cmd == K_CMD_VERSION) {
        run_js(QStringLiteral("if (typeof setFwVersion === 'function') setFwVersion('%1');")
                   .arg(js_literal(mirror().device_version())));
    }
    if (wizard_applying)
        return;
    // A quiet box answers every poll alike: leave the page alone then.
    if (cmd == K_CMD_METERS && *document == last_meter_document)
        return;
    push_document(QString::fromStdString(*document));
    if (cmd == K_CMD_METERS)
        last_meter_document = *document;
}

void MainWindow::show_device_disconnect_warning()
{
    if (disconnect_warning_msg && disconnect_warning_msg->isVisible()) {
        disconnect_warning_msg->raise();
        disconnect_warning_msg->activateWindow();
        return;
    }
    if (disconnect_warning_shown)
        return;
    disconnect_warning_shown = true;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Device Status"),
                                QStringLiteral("Device Disconnect"), QMessageBox::Ok, this);
    // Wide enough that the window manager shows the whole title.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 16em; }"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    connect(box, &QDialog::finished, this, [this] {
        disconnect_warning_shown = false;
        disconnect_warning_msg = nullptr;
    });
    disconnect_warning_msg = box;
    box->show();
}

void MainWindow::handle_device_reconnected()
{
    disconnect_warning_shown = false;
    if (disconnect_warning_msg && disconnect_warning_msg->isVisible()) {
        QMessageBox* box = disconnect_warning_msg;
        disconnect_warning_msg = nullptr;
        box->close();
    }
    run_js(QStringLiteral("fms_context.ovrc.value = 1;"));
    send_initial_data();
}
