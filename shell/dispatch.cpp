// The page poll and what one reply of getData() means: the page-flag table
// (control/page_flags) names the action; the window opens its windows and
// hands everything that goes to the box to the control layer.
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <exception>

#include "box_control.h"
#include "capped_log.h"
#include "document.h"
#include "main_window.h"
#include "page_bridge.h"
#include "page_flags.h"
#include "request_document.h"
#include "undo_ab.h"

void MainWindow::start_timer()
{
    poll_timer_->start(K_POLL_INTERVAL_MS);
    load_reference_curves();
}

void MainWindow::get_data()
{
    page_->get_data([this](const QVariant& result) {
        if (shutting_down_)
            return;
        std::optional<QString> reply;
        if (!result.isNull() && result.isValid())
            reply = result.toString();
        // Handled after this callback has returned: a dialog that a reply
        // opens must not hold up the web engine, so polls, meters and further
        // requests go on while it is open.
        QMetaObject::invokeMethod(
            this, [this, reply] { handle_data(reply); }, Qt::QueuedConnection);
    });
}

void MainWindow::handle_data(const std::optional<QString>& reply_in)
{
    if (!reply_in) {
        log_line(QStringLiteral("%1: No data received from page.").arg(now_stamp()));
        return;
    }
    const QString& reply = *reply_in;
    if (ignore_handle_data_) {
        page_->show_loading_mask();
        // A change the page handed over just before the mask went up goes
        // back to the page, which sends it again once the mask is gone.
        if (is_parameter_request(reply)) {
            log_line(QStringLiteral("%1: Changes received while reading the box go back to the page: %2")
                         .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString()))));
            page_->requeue_request(reply);
        }
        return;
    }
    if (!reply.isEmpty())
        last_meter_document_.clear();  // the page changed something: show it the box's answer

    const int outputs = model_id_ == K_MODEL_ISTRA ? 4 : 8;
    const PageRequest request = classify_page_reply(reply, outputs);
    UndoAb* undo = undo_and_ab();
    switch (request.action) {
    case PageAction::Wizard:
        open_audiosetupwizard();
        return;
    case PageAction::PresetManager:
        open_preset_manager();
        return;
    case PageAction::FactoryReset:
        // Only the dialog's Confirm resets the box, whatever the item says;
        // the other items of the request are sent as usual.
        log_line(QStringLiteral("%1: Factory Reset requested! Opening dialog...").arg(now_stamp()));
        if (!request.rest.empty() && session_ && session_->is_connected())
            send_parameters(request.rest);
        open_factory_reset_dialog();
        return;
    case PageAction::FirmwareUpdate:
        log_line(QStringLiteral("%1: Firmware Update requested! Opening external program...").arg(now_stamp()));
        open_firmware_update();
        return;
    case PageAction::Help:
        log_line(QStringLiteral("%1: Help requested! Opening browser...").arg(now_stamp()));
        open_help_url();
        return;
    case PageAction::DspReload:
        log_line(QStringLiteral("%1: Force DSP Reload requested! Sending command to device...").arg(now_stamp()));
        if (control_ && session_->is_connected())
            control_->send_plain(request.rest, QStringLiteral("DSP reloaded"));
        return;
    case PageAction::Backups:
        open_backups_window();
        return;
    case PageAction::ApplyShownFile:
        if (control_)
            control_->apply_shown_file();
        return;
    case PageAction::LoadFile:
        load_json_from_pc();
        return;
    case PageAction::LoadRefCurve:
        open_load_ref_curve_window(*request.channel);
        return;
    case PageAction::LoadEq:
        open_load_eq_window(*request.channel);
        return;
    case PageAction::ResetGraph:
        reset_reference_curve(*request.channel);
        return;
    case PageAction::NoChannel:
        log_line(QStringLiteral("%1: No such output channel (the box has %2): %3")
                     .arg(now_stamp())
                     .arg(outputs)
                     .arg(QString::fromStdString(shortened(reply.toStdString()))));
        return;
    case PageAction::Save:
        save_json_to_pc(reply);
        return;
    case PageAction::AutoEqApply:
        apply_autoeq(request.payload);
        return;
    case PageAction::Undo:
        if (undo)
            undo->undo();
        return;
    case PageAction::Redo:
        if (undo)
            undo->redo();
        return;
    case PageAction::StoreA:
    case PageAction::StoreB:
        if (undo)
            undo->store(request.action == PageAction::StoreA ? AbSlot::A : AbSlot::B);
        return;
    case PageAction::SwitchAb:
        if (undo)
            undo->switch_slot();
        return;
    case PageAction::SwitchA:
    case PageAction::SwitchB:
        if (undo)
            undo->switch_to(request.action == PageAction::SwitchA ? AbSlot::A : AbSlot::B);
        return;
    case PageAction::UnknownUndoOrAb:
        log_line(QStringLiteral("%1: Unknown undo or A/B request ignored: %2")
                     .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString()))));
        return;
    case PageAction::Parameters:
        send_parameters(request.rest);
        return;
    }
}

// Plain changes of the page's controls.  With the box away they are dropped
// without a trace (the page keeps them until it is back); the empty reply
// is a meter poll.
void MainWindow::send_parameters(const std::string& request)
{
    if (!session_ || !session_->is_connected())
        return;
    if (request.empty()) {
        session_->poll_meters();
        return;
    }
    control_->apply_change(request, Origin::Page, [this, request](const Outcome& o) {
        if (o.end == Outcome::End::Refused)
            refused_change(request, o.message);
    });
}

// A change the box did not get: the page shows the box's values again, and
// a page that keeps asking while the queue is full gets one line and one
// notice a second.
void MainWindow::refused_change(const std::string& request, const QString& why)
{
    const bool busy = why.startsWith(QLatin1String("The box is still busy"));
    if (busy) {
        ++refused_while_full_;
        if (!queue_full_notice_.isValid() || queue_full_notice_.elapsed() >= 1000) {
            queue_full_notice_.start();
            log_line(QStringLiteral("%1: Link queue full: request refused: %2")
                         .arg(now_stamp(), QString::fromStdString(shortened(request))));
            if (refused_while_full_ > 1)
                log_line(QStringLiteral("%1: %2 requests refused while the link queue was full")
                             .arg(now_stamp())
                             .arg(refused_while_full_));
            show_notice(QStringLiteral("The box is still busy with earlier settings; this change was not sent. "
                                       "Make it again in a moment."),
                        true);
        }
    } else {
        refused_while_full_ = 0;
        log_line(QStringLiteral("%1: Error encoding request '%2': %3")
                     .arg(now_stamp(), QString::fromStdString(shortened(request)), why));
    }
    // What the box holds for the refused settings goes back to the page.
    try {
        const nlohmann::ordered_json shape = request_document(request);
        nlohmann::ordered_json values = values_in(session_->config_document(), shape);
        push_document(
            QString::fromStdString(values.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    } catch (const std::exception&) { }
}

void MainWindow::apply_autoeq(const std::string& payload)
{
    log_line(QStringLiteral("%1: Decoded raw data: %2").arg(now_stamp(), QString::fromStdString(shortened(payload))));
    // A payload that does not parse sends nothing: no backup is needed, and
    // it must not leave the flag behind to drive the next sequence's
    // progress display.
    bool parses = true;
    try {
        (void)parse_document(payload);
    } catch (const std::exception&) {
        parses = false;
    }
    if (!parses || !control_) {
        autoeq_apply_active_ = parses;
        receive_json_from_wiz(QString::fromStdString(payload));
        return;
    }
    // One operation: one backup before it (the box read first when needed),
    // one undo step after it.
    control_->begin_operation(QStringLiteral("auto-EQ apply"), QStringLiteral("auto-eq-apply"), false,
                              [this, payload](bool opened) {
                                  if (!opened)
                                      return;
                                  autoeq_apply_active_ = true;
                                  receive_json_from_wiz(QString::fromStdString(payload));
                                  control_->end_operation();
                              });
}

void MainWindow::open_factory_reset_dialog()
{
    perform_factory_reset();
}

bool MainWindow::perform_factory_reset()
{
    if (!control_)
        return false;
    if (!session_->is_connected()) {
        log_line(QStringLiteral("%1: Factory Reset requested, sending command to device").arg(now_stamp()));
        log_line(QStringLiteral("%1: No device connected. Factory Reset command not sent.").arg(now_stamp()));
        person_->show_box(QMessageBox::Warning, QStringLiteral("Factory Reset"),
                          QStringLiteral("Failed to send factory reset command."));
        return false;
    }
    if (person_->factory_reset_dialog()) {
        // One reset question at a time.
        person_->factory_reset_dialog()->raise();
        person_->factory_reset_dialog()->activateWindow();
        return false;
    }
    control_->factory_reset();
    return true;
}

void MainWindow::open_help_url()
{
    const QUrl url(help_url_);
    if (url.isValid() && QDesktopServices::openUrl(url)) {
        log_line(QStringLiteral("%1: Successfully opened help URL: %2").arg(now_stamp(), help_url_));
        return;
    }
    const QString error = url.isValid() ? QStringLiteral("no web browser could be started")
                                        : QStringLiteral("invalid address '%1'").arg(help_url_);
    log_line(QStringLiteral("%1: Error opening help URL: %2").arg(now_stamp(), error));
    person_->show_box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("無法打開幫助頁面: %1").arg(error));
}
