// The page poll and what one reply of getData() means.
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <climits>
#include <exception>

#include "capped_log.h"
#include "document.h"
#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "mirror.h"
#include "output_channel.h"
#include "parser_html.h"
#include "settings.h"
#include "undo_ab.h"
#include "value_ranges.h"

namespace {

// A whole decimal number with optional sign and blanks around it.
std::optional<long long> parse_whole(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const long long v = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// The items of a request other than factoryReset ones, joined again.
std::string without_factory_reset(const QString& reply)
{
    std::string rest;
    for (const QString& item : reply.split(QLatin1Char('&'))) {
        const std::string text = item.toStdString();
        if (holds_factory_reset(text))
            continue;
        rest += (rest.empty() ? "" : "&") + text;
    }
    return rest;
}

bool is_autoeq_reset(const QString& reply)
{
    for (const QString& item : reply.split(QLatin1Char('&'))) {
        if (!item.contains(QLatin1String("autoeq")) || !item.contains(QLatin1Char('=')))
            continue;
        const auto value = parse_whole(item.section(QLatin1Char('='), 1, 1));
        if (value && *value == 2)
            return true;
    }
    return false;
}

// A reply of plain changes (no window, file or action flag): what the page
// queued from its controls.
bool is_parameter_request(const QString& reply)
{
    if (reply.isEmpty())
        return false;
    if (holds_factory_reset(reply.toStdString()))
        return false;
    for (const char* flag :
         {"wizard=1", "presetManager=1", "firmwareUpdate=1", "help=1", "backups=1", "dspReload=", "load=1",
          "-loadRefCurve=1", "-loadEQ=1", "-resetGraph=1", "undo=", "redo=", "abStore=", "abSwitch="}) {
        if (reply.contains(QLatin1String(flag)))
            return false;
    }
    return !reply.startsWith(QLatin1String("dump=")) && !reply.startsWith(QLatin1String("autoeq_apply="));
}

}  // namespace

void MainWindow::start_timer()
{
    poll_timer->start(K_POLL_INTERVAL_MS);
    load_reference_curves();
}

void MainWindow::get_data()
{
    emit pageCall(QStringLiteral("getData()"));
    browser->page()->runJavaScript(QStringLiteral("getData()"), [this](const QVariant& result) {
        if (shutting_down)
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
    if (ignore_handle_data) {
        run_js(QStringLiteral("showLoadingMask();"));
        // A change the page handed over just before the mask went up goes
        // back to the page, which sends it again once the mask is gone.
        if (is_parameter_request(reply)) {
            log_line(QStringLiteral("%1: Changes received while reading the box go back to the page: %2")
                         .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString()))));
            run_js(QStringLiteral("if (typeof requeueRequest === 'function') requeueRequest('%1');")
                       .arg(js_literal(reply)));
        }
        return;
    }
    if (!reply.isEmpty())
        note_request_sent();  // the page changed something: show it the box's answer

    // What a reply asks for, in the order it is looked for: the first rule
    // the reply matches handles it whole (a reply holding "wizard=1" and
    // "load=1" opens the wizard only).  A reply no rule matches holds plain
    // changes for the box.
    struct Rule {
        enum Test { Contains, ChannelContains, StartsWith, FactoryReset } test;
        const char* text;
        void (*handle)(MainWindow&, const QString&);
    };
    static const Rule rules[] = {
        {Rule::Contains, "wizard=1", [](MainWindow& w, const QString&) { w.open_audiosetupwizard(); }},
        {Rule::Contains, "presetManager=1", [](MainWindow& w, const QString&) { w.open_preset_manager(); }},
        {Rule::FactoryReset, "", [](MainWindow& w, const QString& r) { w.ask_factory_reset(r); }},
        {Rule::Contains, "firmwareUpdate=1",
         [](MainWindow& w, const QString&) {
             log_line(QStringLiteral("%1: Firmware Update requested! Opening external program...").arg(now_stamp()));
             w.open_firmware_update();
         }},
        {Rule::Contains, "help=1",
         [](MainWindow& w, const QString&) {
             log_line(QStringLiteral("%1: Help requested! Opening browser...").arg(now_stamp()));
             w.open_help_url();
         }},
        {Rule::Contains, "dspReload=", [](MainWindow& w, const QString& r) { w.send_dsp_reload(r); }},
        {Rule::Contains, "backups=1", [](MainWindow& w, const QString&) { w.open_backups_window(); }},
        {Rule::Contains, "load=1", [](MainWindow& w, const QString&) { w.load_json_from_pc(); }},
        {Rule::ChannelContains, "-loadRefCurve=1",
         [](MainWindow& w, const QString& r) {
             if (const auto ch = w.checked_channel(r))
                 w.open_load_ref_curve_window(*ch);
         }},
        {Rule::ChannelContains, "-loadEQ=1",
         [](MainWindow& w, const QString& r) {
             if (const auto ch = w.checked_channel(r))
                 w.open_load_eq_window(*ch);
         }},
        {Rule::ChannelContains, "-resetGraph=1",
         [](MainWindow& w, const QString& r) {
             if (const auto ch = w.checked_channel(r))
                 w.reset_reference_curve(*ch);
         }},
        {Rule::StartsWith, "dump=", [](MainWindow& w, const QString& r) { w.save_json_to_pc(r); }},
        {Rule::StartsWith, "autoeq_apply=", [](MainWindow& w, const QString& r) { w.apply_autoeq(r); }},
    };
    for (const Rule& rule : rules) {
        const QLatin1String text(rule.text);
        const bool match = rule.test == Rule::Contains ? reply.contains(text)
            : rule.test == Rule::ChannelContains ? reply.contains(QLatin1String("channel-")) && reply.contains(text)
            : rule.test == Rule::StartsWith      ? reply.startsWith(text)
                                                 : holds_factory_reset(reply.toStdString());
        if (match) {
            rule.handle(*this, reply);
            return;
        }
    }
    if (undo_ab && undo_ab->handle_page_request(reply))
        return;  // undo, redo and the A/B slots
    send_parameters(reply);
}

// Only the dialog's Confirm resets the box, whatever the item says; the
// other items of the request are sent as usual.
void MainWindow::ask_factory_reset(const QString& reply)
{
    log_line(QStringLiteral("%1: Factory Reset requested! Opening dialog...").arg(now_stamp()));
    send_other_items(without_factory_reset(reply));
    open_factory_reset_dialog();
}

void MainWindow::send_dsp_reload(const QString& reply)
{
    log_line(QStringLiteral("%1: Force DSP Reload requested! Sending command to device...").arg(now_stamp()));
    if (!link->is_connected())
        return;
    try {
        const quint64 ticket = queue_frames(parse_data(reply.toStdString()).first);
        notices_after_write.emplace_back(ticket, QStringLiteral("DSP reloaded"));
    } catch (const std::exception& e) {
        log_line(
            QStringLiteral("%1: Error encoding request '%2': %3")
                .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString())), QString::fromUtf8(e.what())));
    }
}

void MainWindow::apply_autoeq(const QString& reply)
{
    const QString payload = QString::fromStdString(url_decode(reply.mid(13).toStdString()));
    log_line(QStringLiteral("%1: Decoded raw data: %2")
                 .arg(now_stamp(), QString::fromStdString(shortened(payload.toStdString()))));
    // A payload that does not parse sends nothing: no backup is needed, and
    // it must not leave the flag behind to drive the next sequence's
    // progress display.
    bool parses = true;
    try {
        (void)parse_document(payload.toStdString());
    } catch (const std::exception&) {
        parses = false;
    }
    if (parses && !back_up_before(QStringLiteral("auto-eq-apply")))
        return;
    autoeq_apply_active = parses;
    receive_json_from_wiz(payload);
}

void MainWindow::send_parameters(const QString& reply)
{
    if (!link->is_connected())
        return;
    if (reply.contains(QLatin1String("DelayUnit="))) {
        log_line(QStringLiteral("%1: Received DelayUnit data: %2")
                     .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString()))));
        for (const QString& item : reply.split(QLatin1Char('&'))) {
            if (!item.startsWith(QLatin1String("DelayUnit=")))
                continue;
            if (const auto unit = parse_whole(item.mid(10)); unit && valid_delay_unit(*unit)) {
                mirror().DelayUnit = static_cast<int>(*unit);
                log_line(QStringLiteral("%1: DelayUnit set to %2").arg(now_stamp()).arg(mirror().DelayUnit));
            }
            break;
        }
    }
    const bool reset = reply.contains(QLatin1String("autoeq")) && is_autoeq_reset(reply);
    try {
        if (!queue_page_request(reply.toStdString()))
            return;
    } catch (const std::exception& e) {
        log_line(
            QStringLiteral("%1: Error encoding request '%2': %3")
                .arg(now_stamp(), QString::fromStdString(shortened(reply.toStdString())), QString::fromUtf8(e.what())));
        return;
    }
    if (reset) {
        preset_load_timer->start(K_AUTOEQ_RESET_READ_DELAY_MS);
        log_line(QStringLiteral("%1: Scheduled send_initial_data in %2ms after autoeq reset")
                     .arg(now_stamp())
                     .arg(K_AUTOEQ_RESET_READ_DELAY_MS));
    }
}

// The channel of a "channel-<n>-..." request when the box has it; a log
// line otherwise, and no window opens.
std::optional<int> MainWindow::checked_channel(const QString& reply)
{
    const int outputs = modelID == K_MODEL_ISTRA ? 4 : 8;
    if (const auto ch = channel_index_of(reply.toStdString(), outputs))
        return ch;
    log_line(QStringLiteral("%1: No such output channel (the box has %2): %3")
                 .arg(now_stamp())
                 .arg(outputs)
                 .arg(QString::fromStdString(shortened(reply.toStdString()))));
    return std::nullopt;
}

void MainWindow::send_other_items(const std::string& request)
{
    if (request.empty() || !link->is_connected())
        return;
    try {
        queue_page_request(request);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: Error encoding request '%2': %3")
                     .arg(now_stamp(), QString::fromStdString(shortened(request)), QString::fromUtf8(e.what())));
    }
}

// Frames of one page request onto the link.  The meter poll (the empty
// request) goes ahead of waiting frames.  A request that would take the
// link's queue above K_LINK_QUEUE_MAX_FRAMES is refused whole, with a line
// in the log and a notice on the page, so the queue stays bounded.
bool MainWindow::queue_page_request(const std::string& request)
{
    // The settings' values before the change (encoding the request updates the mirror).
    std::optional<UndoStep> step = undo_ab ? undo_ab->capture(request) : std::nullopt;
    const std::vector<Frame> frames = parse_data(request).first;
    if (request.empty()) {
        if (!frames.empty())
            session->enqueue_poll(frames.front());
        return true;
    }
    const std::size_t waiting = static_cast<std::size_t>(link->queued_frames());
    if (waiting + frames.size() > K_LINK_QUEUE_MAX_FRAMES) {
        // A page that keeps asking gets one line and one notice a second.
        ++refused_while_full;
        if (queue_full_notice.isValid() && queue_full_notice.elapsed() < 1000)
            return false;
        queue_full_notice.start();
        log_line(QStringLiteral("%1: Link queue full (%2 frames waiting): request of %3 frames refused: %4")
                     .arg(now_stamp())
                     .arg(waiting)
                     .arg(frames.size())
                     .arg(QString::fromStdString(shortened(request))));
        if (refused_while_full > 1)
            log_line(QStringLiteral("%1: %2 requests refused while the link queue was full")
                         .arg(now_stamp())
                         .arg(refused_while_full));
        show_notice(QStringLiteral("The box is still busy with earlier settings; this change was not sent. "
                                   "Make it again in a moment."),
                    true);
        return false;
    }
    refused_while_full = 0;
    queue_frames(frames);
    if (undo_ab)
        undo_ab->record(std::move(step));
    return true;
}

void MainWindow::open_factory_reset_dialog()
{
    auto* dialog = new QDialog(this, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Factory Reset"));
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(
        QStringLiteral("Do you want to perform a factory reset\uFF1F\n(All the settings will be lost!)"), dialog);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* confirm = new QPushButton(QStringLiteral("Confirm"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter and Space must not reset the box: Cancel is the default and
    // holds the focus.
    confirm->setAutoDefault(false);
    cancel->setDefault(true);
    row->addWidget(confirm);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    register_subwindow(dialog);
    cancel->setFocus();

    const int result = dialog->exec();
    log_line(QStringLiteral("Factory Reset dialog result: %1").arg(result));
    if (result != QDialog::Accepted || !back_up_before(QStringLiteral("factory-reset")))
        return;
    // "Done" only once the reset frame is on the wire; then the page is
    // refreshed from the box, which now holds its factory settings.
    const bool queued = perform_factory_reset();
    if (queued)
        bulk_step_sent();
    end_bulk_step();
    if (queued && wait_until_written(factory_reset_ticket, K_FACTORY_RESET_WRITE_LIMIT_MS)) {
        preset_load_timer->start(K_FACTORY_RESET_READ_DELAY_MS);
        log_line(QStringLiteral("%1: Scheduled send_initial_data in %2ms after factory reset")
                     .arg(now_stamp())
                     .arg(K_FACTORY_RESET_READ_DELAY_MS));
        show_box(QMessageBox::Information, QStringLiteral("Factory Reset"), QStringLiteral("Done\uFF01"));
    } else {
        show_box(QMessageBox::Warning, QStringLiteral("Factory Reset"),
                 QStringLiteral("Failed to send factory reset command."));
    }
}

bool MainWindow::perform_factory_reset()
{
    log_line(QStringLiteral("%1: Factory Reset requested, sending command to device").arg(now_stamp()));
    if (!link->is_connected()) {
        log_line(QStringLiteral("%1: No device connected. Factory Reset command not sent.").arg(now_stamp()));
        return false;
    }
    try {
        factory_reset_ticket = queue_frames({encode_factory_reset(settings::factory_reset_code)});
        note_request_sent();
        log_line(QStringLiteral("%1: Factory Reset command sent to device successfully").arg(now_stamp()));
        return true;
    } catch (const std::exception& e) {
        log_line(QStringLiteral("%1: Error sending Factory Reset command: %2")
                     .arg(now_stamp(), QString::fromUtf8(e.what())));
        return false;
    }
}

void MainWindow::open_help_url()
{
    const QUrl url(help_url);
    if (url.isValid() && QDesktopServices::openUrl(url)) {
        log_line(QStringLiteral("%1: Successfully opened help URL: %2").arg(now_stamp(), help_url));
        return;
    }
    const QString error = url.isValid() ? QStringLiteral("no web browser could be started")
                                        : QStringLiteral("invalid address '%1'").arg(help_url);
    log_line(QStringLiteral("%1: Error opening help URL: %2").arg(now_stamp(), error));
    show_box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("無法打開幫助頁面: %1").arg(error));
}
