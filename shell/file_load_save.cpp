// Configuration files: the file dialogs of the page's load and save.  The
// load itself (checks, preview, backup, bulk transfer) is the control
// layer's; the save writes the page's document with the box's settings.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

#include "box_control.h"
#include "capped_log.h"
#include "config_file.h"
#include "document.h"
#include "main_window.h"
#include "page_bridge.h"
#include "parser_html.h"
#include "utils.h"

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

}  // namespace

void MainWindow::load_json_from_pc()
{
    const QString file =
        person_->ask_file(false, QStringLiteral("Open JSON File"), user_data_dir_or_home(), K_JSON_FILTER);
    if (file.isEmpty() || !control_)
        return;
    control_->load_file(file);
}

// The packets' progress in the page, under the loading mask.
void MainWindow::on_bulk_started(const QString& name, int packets)
{
    (void)packets;
    ignore_handle_data_ = true;
    page_->show_loading_mask();
    page_->show_preset_progress();
    page_->update_progress_message(QStringLiteral("Loading %1\u2026").arg(name));
    page_->update_progress_bar(0);
    loaded_file_ = name;
}

void MainWindow::save_json_to_pc(const QString& reply)
{
    std::string payload = url_decode(reply.mid(5).toStdString());
    log_line(QStringLiteral("%1: Decoded raw data: %2").arg(now_stamp(), QString::fromStdString(shortened(payload))));
    const QString chosen =
        person_->ask_file(true, QStringLiteral("Save JSON File"), user_data_dir_or_home(), K_JSON_FILTER);
    if (chosen.isEmpty())
        return;
    // What the box plays is what the file keeps: the box's settings replace
    // the page's (what only the page holds, such as reference curves, stays).
    if (control_) {
        try {
            const nlohmann::ordered_json page_document = parse_document(payload);
            payload = control_->document_to_save(page_document)
                          .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } catch (const std::exception&) {
            // Not a document: written (and refused) as the page gave it.
        }
    }
    const QString file = normalise_save_path(chosen);
    const ConfigWriteResult written = write_config_file(file, payload);
    if (written.ok) {
        log_line(QStringLiteral("JSON data saved to %1").arg(file));
        show_notice(QStringLiteral("Saved to %1").arg(QDir::toNativeSeparators(file)));
        return;
    }
    // The user picked a file and believes it saved: say that it did not.
    log_line(QStringLiteral("Error saving JSON data: %1").arg(written.error));
    person_->show_box(QMessageBox::Warning, QStringLiteral("Save Error"),
                      QStringLiteral("Error saving JSON data: %1").arg(written.error));
}
