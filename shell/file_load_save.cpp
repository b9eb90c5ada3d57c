// Configuration files: load from the PC (validated, then one bulk transfer)
// and save the page's configuration to the PC.
#include <QDir>
#include <QMessageBox>
#include <QThread>

#include <exception>

#include "config_file.h"
#include "document.h"
#include "hid_thread.h"
#include "main_window.h"
#include "parser_html.h"
#include "utils.h"
#include "validation.h"

namespace {

const QString kJsonFilter = QStringLiteral("JSON Files (*.json);;All Files (*)");

QString user_data_dir_or_home()
{
    try {
        return QString::fromStdString(get_user_data_dir());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: Cannot use the user data folder: %2").arg(now_stamp(), QString::fromUtf8(e.what())));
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
    for (std::size_t offset = 0; offset < packet.size(); offset += 16) {
        QString line = QStringLiteral("    %1: ").arg(offset, 4, 16, QLatin1Char('0')).toUpper();
        QStringList bytes;
        for (std::size_t i = offset; i < packet.size() && i < offset + 16; ++i)
            bytes << QStringLiteral("%1").arg(packet[i], 2, 16, QLatin1Char('0')).toUpper();
        log_line(line + bytes.join(QLatin1Char(' ')));
    }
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
    const QString file = ask_file(false, QStringLiteral("Open JSON File"), user_data_dir_or_home(), kJsonFilter);
    if (file.isEmpty())
        return;
    if (!has_json_suffix(file)) {
        show_box(QMessageBox::Critical, QStringLiteral("File Error"), QStringLiteral("Selected file is not a JSON file."));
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

    if (!link->is_connected()) {
        push_document(QString::fromStdString(document_text(read.document, true)));
        log_line(QStringLiteral("JSON data loaded from %1 (UI updated, no device connected)").arg(file));
        return;
    }
    bulk_load(read.document, file);
}

void MainWindow::bulk_load(const ordered_json& document, const QString& file)
{
    log_line(QStringLiteral("%1: Attempting bulk binary load from %2").arg(now_stamp(), file));
    ignore_handle_data = true;
    run_js(QStringLiteral("showLoadingMask();"));
    try {
        const int model = modelID == K_MODEL_ISTRA ? 1 : 0;
        const std::vector<Frame> packets = json_to_binary_bulk(document, model);
        const int n = static_cast<int>(packets.size());
        log_line(QStringLiteral("%1: Sending %2 bulk load packets...").arg(now_stamp()).arg(n));
        for (int k = 0; k < n; ++k) {
            log_line(QString());
            log_line(QStringLiteral("Sending packet %1/%2:").arg(k).arg(n - 1));
            log_hex_dump(packets[k]);
            link->write(packets[k]);
            QThread::msleep(10);
        }
        const int size = packets.empty() || packets[0].size() < 6 ? 0 : packets[0][4] + 256 * packets[0][5];
        log_line(QStringLiteral("%1: Bulk load complete! Sent %2 packets.").arg(now_stamp()).arg(n));
        log_line(QStringLiteral("Total packet bytes: %1 bytes (includes packet overhead)").arg(65 * n));
        log_line(QStringLiteral("Data payload size: %1 bytes (actual data: global + channels + bands)").arg(size));
        const int delay = 500 + 100 * n + 300;
        preset_load_in_progress = true;
        preset_load_timer->start(delay);
        log_line(QStringLiteral("%1: Scheduled send_initial_data in %2ms after bulk load completion")
                     .arg(now_stamp())
                     .arg(delay));
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log_line(QStringLiteral("%1: Bulk load error: %2").arg(now_stamp(), error));
        ignore_handle_data = false;
        run_js(QStringLiteral("hideLoadingMask();"));
        show_box(QMessageBox::Critical, QStringLiteral("Bulk Load Error"),
                 QStringLiteral("Failed to load configuration from %1:\n%2\n\nPlease check the file format and try again.")
                     .arg(file, error));
    }
}

void MainWindow::save_json_to_pc(const QString& reply)
{
    const std::string payload = url_decode(reply.mid(5).toStdString());
    log_line(QStringLiteral("%1: Decoded raw data: %2").arg(now_stamp(), QString::fromStdString(payload)));
    const QString chosen = ask_file(true, QStringLiteral("Save JSON File"), user_data_dir_or_home(), kJsonFilter);
    if (chosen.isEmpty())
        return;
    const QString file = normalise_save_path(chosen);
    const ConfigWriteResult written = write_config_file(file, payload);
    if (written.ok) {
        log_line(QStringLiteral("JSON data saved to %1").arg(file));
        return;
    }
    // The user picked a file and believes it saved: say that it did not.
    log_line(QStringLiteral("Error saving JSON data: %1").arg(written.error));
    show_box(QMessageBox::Warning, QStringLiteral("Save Error"), QStringLiteral("Error saving JSON data: %1").arg(written.error));
}
