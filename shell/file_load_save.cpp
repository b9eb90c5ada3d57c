// Configuration files: load from the PC (validated, then one bulk transfer)
// and save the page's configuration to the PC.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

#include "config_file.h"
#include "document.h"
#include "device_session.h"
#include "hid_thread.h"
#include "capped_log.h"
#include "main_window.h"
#include "parser_html.h"
#include "utils.h"
#include "validation.h"

namespace {

const QString K_JSON_FILTER = QStringLiteral("JSON Files (*.json);;All Files (*)");

QString user_data_dir_or_home()
{
    try {
        return QString::fromStdString(get_user_data_dir());
    } catch (const std::exception& e) {
        log_line(
            QStringLiteral("%1: Cannot use the user data folder: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
        return QDir::homePath();
    }
}

QString joined(const std::vector<std::string>& lines)
{
    QStringList out;
    for (const auto& l : lines)
        out << QString::fromStdString(l);
    return out.join(QLatin1Char('\n'));
}

void log_hex_dump(const Frame& packet)
{
    log_line(QStringLiteral("  Hex dump:"));
    for (const std::string& row : hex_dump_lines(packet))
        log_line(QStringLiteral("    ") + QString::fromStdString(row));
}

}  // namespace

bool MainWindow::confirm_validation(const QString& file, const std::vector<std::string>& warnings,
                                    const std::vector<std::string>& notes)
{
    if (warnings.empty() && notes.empty())
        return true;
    if (message_box_hook) {
        const ValidationDialogTexts t = validation_dialog_texts(file, warnings, notes);
        return message_box_hook(t.icon, t.title, t.text) == QMessageBox::Yes;
    }
    return show_validation_dialog(this, file, {}, warnings, notes);
}

void MainWindow::load_json_from_pc()
{
    const QString file = ask_file(false, QStringLiteral("Open JSON File"), user_data_dir_or_home(), K_JSON_FILTER);
    if (file.isEmpty())
        return;
    if (!has_json_suffix(file)) {
        show_box(QMessageBox::Critical, QStringLiteral("File Error"),
                 QStringLiteral("Selected file is not a JSON file."));
        return;
    }
    const ConfigReadResult read = read_config_file(file);
    if (!read.ok()) {
        log_line(read.message);
        show_box(QMessageBox::Critical, read.title(), read.message);
        return;
    }
    const ValidationResult check = validate_json_config(read.document);
    if (!check.critical.empty()) {
        show_box(QMessageBox::Critical, QStringLiteral("Validation Error"),
                 QStringLiteral("Critical errors found in configuration file:\n\n") + joined(check.critical) +
                     QStringLiteral("\n\nPlease use the correct JSON format and try again."));
        return;
    }
    if (!confirm_validation(file, check.warnings, check.notes))
        return;

    // Without the box the page would show settings the box does not have,
    // and nothing would send them later: the file is not loaded.
    if (!link->is_connected()) {
        log_line(QStringLiteral("JSON data not loaded from %1 (no device connected)").arg(file));
        show_notice(QStringLiteral("The box is not connected: %1 was not loaded. Load it again when the box is back.")
                        .arg(QFileInfo(file).fileName()),
                    true);
        return;
    }
    if (preview_and_back_up(read.document, file, check.warnings.empty()))
        bulk_load(read.document, file);
}

// The packets go to the link at once; the link writes them at its own pace.
// Progress follows the packets that reached the box, and the state read is
// scheduled once the last one is on the wire.
void MainWindow::bulk_load(const ordered_json& document, const QString& file)
{
    log_line(QStringLiteral("%1: Attempting bulk binary load from %2").arg(now_stamp(), file));
    ignore_handle_data = true;
    run_js(QStringLiteral("showLoadingMask();"));
    try {
        const int model = modelID == K_MODEL_ISTRA ? 1 : 0;
        const std::vector<Frame> packets = json_to_binary_bulk(document, model);
        const int n = static_cast<int>(packets.size());
        if (n == 0)
            throw EncodeError("no packets");
        log_line(QStringLiteral("%1: Sending %2 bulk load packets...").arg(now_stamp()).arg(n));
        BulkTransfer transfer;
        transfer.packets = n;
        transfer.file = file;
        for (int k = 0; k < n; ++k) {
            log_line(QString());
            log_line(QStringLiteral("Sending packet %1/%2:").arg(k).arg(n - 1));
            log_hex_dump(packets[k]);
            const quint64 ticket = session->enqueue({packets[k]});
            if (k == 0)
                transfer.first_ticket = ticket;
            transfer.last_ticket = ticket;
        }
        note_request_sent();
        bulk = transfer;
        run_js(QStringLiteral("showPresetProgress();"));
        run_js(QStringLiteral("updateProgressMessage('%1');")
                   .arg(js_literal(QStringLiteral("Loading %1\u2026").arg(QFileInfo(file).fileName()))));
        run_js(QStringLiteral("updateProgressBar(0);"));
        const int size = packets[0].size() < 6 ? 0 : packets[0][4] + 256 * packets[0][5];
        log_line(QStringLiteral("Total packet bytes: %1 bytes (includes packet overhead)").arg(65 * n));
        log_line(QStringLiteral("Data payload size: %1 bytes (actual data: global + channels + bands)").arg(size));
        if (link->frames_written() >= transfer.last_ticket)
            finish_bulk_transfer();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log_line(QStringLiteral("%1: Bulk load error: %2").arg(now_stamp(), error));
        end_bulk_step();
        ignore_handle_data = false;
        run_js(QStringLiteral("hideLoadingMask();"));
        show_box(
            QMessageBox::Critical, QStringLiteral("Bulk Load Error"),
            QStringLiteral("Failed to load configuration from %1:\n%2\n\nPlease check the file format and try again.")
                .arg(file, error));
    }
}

void MainWindow::finish_bulk_transfer()
{
    const BulkTransfer transfer = *bulk;
    bulk.reset();
    run_js(QStringLiteral("hidePresetProgress();"));
    log_line(QStringLiteral("%1: Bulk load complete! Sent %2 packets.").arg(now_stamp()).arg(transfer.packets));
    bulk_step_sent();
    end_bulk_step();
    const int delay = 500 + 100 * transfer.packets + 300;
    preset_load_in_progress = true;
    loaded_file = QFileInfo(transfer.file).fileName();
    preset_load_timer->start(delay);
    log_line(QStringLiteral("%1: Scheduled send_initial_data in %2ms after bulk load completion")
                 .arg(now_stamp())
                 .arg(delay));
}

// The box went away before every packet was written.  The packets still
// queued go out once it is back (and the box drops a transfer that lost its
// start); the state read after the reconnection shows what the box holds.
void MainWindow::abort_bulk_on_loss()
{
    const BulkTransfer transfer = *bulk;
    bulk.reset();
    const quint64 written = link->frames_written();
    const int sent = written < transfer.first_ticket ? 0 : static_cast<int>(written - transfer.first_ticket + 1);
    // The packets still queued would otherwise go out once the box is back,
    // and the box would take the file after all while the notice says it
    // did not.
    const int dropped = link->drop_through(transfer.last_ticket);
    log_line(QStringLiteral("%1: Box lost during the bulk load: %2 of %3 packets written, %4 dropped")
                 .arg(now_stamp())
                 .arg(sent)
                 .arg(transfer.packets)
                 .arg(dropped));
    run_js(QStringLiteral("hidePresetProgress();"));
    show_notice(QStringLiteral("The box was disconnected while loading %1; the file was not loaded. Load it again "
                               "when the box is back.")
                    .arg(QFileInfo(transfer.file).fileName()),
                true);
    // The box keeps what it had: there is nothing to undo.
    end_bulk_step();
}

void MainWindow::save_json_to_pc(const QString& reply)
{
    const std::string payload = url_decode(reply.mid(5).toStdString());
    log_line(QStringLiteral("%1: Decoded raw data: %2").arg(now_stamp(), QString::fromStdString(shortened(payload))));
    const QString chosen = ask_file(true, QStringLiteral("Save JSON File"), user_data_dir_or_home(), K_JSON_FILTER);
    if (chosen.isEmpty())
        return;
    const QString file = normalise_save_path(chosen);
    const ConfigWriteResult written = write_config_file(file, payload);
    if (written.ok) {
        log_line(QStringLiteral("JSON data saved to %1").arg(file));
        show_notice(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(file)));
        return;
    }
    // The user picked a file and believes it saved: say that it did not.
    log_line(QStringLiteral("Error saving JSON data: %1").arg(written.error));
    show_box(QMessageBox::Warning, QStringLiteral("Save Error"),
             QStringLiteral("Error saving JSON data: %1").arg(written.error));
}
