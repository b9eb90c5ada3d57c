// The page's view of the command sequencer: documents of the native windows
// and the page are shown, handed to the control layer (which makes them
// paced requests through the session), and their progress and end are shown
// in the page.
#include <cmath>
#include <exception>

#include "box_control.h"
#include "capped_log.h"
#include "document.h"
#include "main_window.h"
#include "page_bridge.h"

void MainWindow::receive_json_from_wiz(const QString& text)
{
    log_line(QStringLiteral("Received JSON data: %1").arg(QString::fromStdString(shortened(text.toStdString()))));
    try {
        (void)parse_document(text.toStdString());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error decoding JSON data: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!wizard_applying_)
        push_document(text);
    convert_json_to_dispatcher_format(text);
}

void MainWindow::convert_json_to_dispatcher_format(const QString& text)
{
    nlohmann::ordered_json doc;
    try {
        doc = parse_document(text.toStdString());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("Error decoding JSON data: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    last_meter_document_.clear();
    if (control_)
        control_->apply_document(doc, wizard_applying_ ? QStringLiteral("wizard") : QStringLiteral("document"));
    autoeq_apply_active_ ? page_->show_eq_progress() : page_->show_preset_progress();
}

void MainWindow::send_next_command()
{
    if (session_)
        session_->tick();
}

void MainWindow::on_sequence_progress(int done, int total)
{
    last_meter_document_.clear();
    const int progress = static_cast<int>(std::ceil(static_cast<double>(done) / total * 100.0));
    autoeq_apply_active_ ? page_->update_eq_progress_bar(progress) : page_->update_progress_bar(progress);
}

// The sequence has ended: with every frame written, or because the box went
// away part-way.  Then the rest is not sent (what the link already holds
// goes out once the box is back), the progress display goes, and the user
// is told how much did not reach the box.
void MainWindow::on_sequence_finished(bool complete, int unsent, int total)
{
    if (!complete)
        log_line(QStringLiteral("%1: Box lost during a sequence: %2 of %3 commands not sent")
                     .arg(now_stamp())
                     .arg(unsent)
                     .arg(total));
    if (!wizard_applying_) {
        if (autoeq_apply_active_) {
            page_->hide_eq_progress();
            autoeq_apply_active_ = false;
        } else {
            page_->hide_preset_progress();
        }
    }
    if (!complete && !wizard_applying_)
        show_notice(QStringLiteral("The box was disconnected: %1 of %2 settings were not sent.").arg(unsent).arg(total),
                    true);
}

void MainWindow::handle_wizard_progress_update(int progress, const QString& message)
{
    if (progress >= 0) {
        if (progress == 0)
            page_->show_preset_progress();
        page_->update_progress_bar(progress);
    }
    page_->update_progress_message(message);
}

// The wizard's source document holds only `srcSel`, which the sequencer does
// not send; the choice is sent here as its own request so the box has it.
void MainWindow::on_wizard_source_selected(const QString& text)
{
    receive_json_from_wiz(text);
    nlohmann::ordered_json doc;
    try {
        doc = parse_document(text.toStdString());
    } catch (const std::exception&) {
        return;  // already logged by receive_json_from_wiz
    }
    const nlohmann::ordered_json* source = nullptr;
    if (doc.is_object() && doc.contains("context") && doc["context"].is_object() && doc["context"].contains("srcSel"))
        source = &doc["context"]["srcSel"];
    if (!source || !source->is_number_integer() || source->get<long long>() < 0 || source->get<long long>() > 3) {
        log_line(QStringLiteral("%1: Wizard source choice without a source 0-3: %2")
                     .arg(now_stamp(), QString::fromStdString(shortened(text.toStdString()))));
        return;
    }
    if (!session_ || !session_->is_connected()) {
        log_line(QStringLiteral("%1: No device connected. Source choice not sent.").arg(now_stamp()));
        return;
    }
    control_->apply_change("srcSel=" + std::to_string(source->get<long long>()), Origin::Window);
}

// While the wizard applies, its documents and the box's replies are not
// shown in the page; the wizard drives the progress display itself.
void MainWindow::handle_wizard_started()
{
    wizard_applying_ = true;
    person_->set_quiet_documents(true);
}

void MainWindow::handle_wizard_complete()
{
    wizard_applying_ = false;
    person_->set_quiet_documents(false);
    if (control_)
        control_->end_operation();
    page_->hide_preset_progress();
    send_initial_data();
}
