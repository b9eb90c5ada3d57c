#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMessageBox>
#include <QMoveEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QShortcut>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app_paths.h"
#include "box_control.h"
#include "hid_thread.h"
#include "log_text.h"
#include "page_bridge.h"
#include "page_zoom.h"
#include "program_info.h"
#include "settings.h"
#include "undo_ab.h"

QString now_stamp()
{
    return QString::fromStdString(now_text());
}

void log_line(const QString& line)
{
    write_log_line(line.toStdString());
}

MainWindow::MainWindow(HIDThread* link, QWidget* parent) : QMainWindow(parent)
{
    // 1. screen, tool path, models
    last_screen_ = QGuiApplication::primaryScreen();
    const AppPaths& paths = app_paths();
    flashing_tool_path_ = paths.flashing_tool();
    help_url_ = QString::fromStdString(settings::help_url);
    ref_curve_file_ = paths.ref_curve_file();

    // 2. title and icon
    setWindowTitle(QStringLiteral("Selvarin Audio Orvolo DSP"));
    // One icon for the program: every window and message box without an
    // icon of its own shows it (made once, so a dialog costs no icon load).
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(paths.icon_file()));

    // 3. geometry
    if (last_screen_)
        setGeometry(last_screen_->availableGeometry());
    showMaximized();

    // 4. web view, WebGL off
    QWebEngineProfile::defaultProfile()->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    browser_ = new QWebEngineView(this);
    browser_->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    page_ = new PageBridge(browser_, this);
    connect(page_, &PageBridge::pageCall, this, &MainWindow::pageCall);
    person_ = std::make_unique<WindowPerson>(this, page_);
    // The page's size follows the screen and the person's zoom keys.
    page_zoom_ = new PageZoom(this, paths.settings_file(), [this](double zoom) {
        if (!browser_)
            return;
        if (!qFuzzyCompare(browser_->zoomFactor(), zoom))
            log_line(QStringLiteral("%1: Page zoom %2 %").arg(now_stamp()).arg(qRound(zoom * 100)));
        browser_->setZoomFactor(zoom);
    });
    if (last_screen_)
        log_line(QStringLiteral("%1: Screen %2: scale factor %3, logical DPI %4")
                     .arg(now_stamp(), last_screen_->name())
                     .arg(last_screen_->devicePixelRatio())
                     .arg(last_screen_->logicalDotsPerInch()));
    page_zoom_->follow_screen(last_screen_);
    auto* about = new QShortcut(QKeySequence(Qt::SHIFT + Qt::Key_F1), this);
    about->setContext(Qt::WindowShortcut);
    connect(about, &QShortcut::activated, this, &MainWindow::show_about);

    // 5. pages; the model 1 page comes first whatever box is attached
    html_file_path_ = paths.page_file(QStringLiteral("index2.htm"));
    istra_html_file_path_ = paths.page_file(QStringLiteral("index3.htm"));
    browser_->load(QUrl::fromLocalFile(html_file_path_));
    setCentralWidget(browser_);
    connect(browser_, &QWebEngineView::loadFinished, this, &MainWindow::on_load_finished);

    // 6. page poll, started 2.5 s from now
    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(K_POLL_INTERVAL_MS);
    connect(poll_timer_, &QTimer::timeout, this, &MainWindow::get_data);
    QTimer::singleShot(K_POLL_START_DELAY_MS, this, &MainWindow::start_timer);

    // 7. the device session (the only door to the box) and the operations
    // on it; the window shows what they report
    if (!link)
        return;
    session_ = new DeviceSession(link, this);
    control_ = new BoxControl(session_, person_.get(), {}, this);
    connect(session_, &DeviceSession::reportReceived, this, &MainWindow::on_report);
    connect(session_, &DeviceSession::linkError, this, &MainWindow::on_link_error);
    connect(session_, &DeviceSession::modelDetected, this, &MainWindow::on_model_detected);
    connect(session_, &DeviceSession::connectionChanged, this, [this](bool connected) {
        if (connected) {
            handle_device_reconnected();
            return;
        }
        // A load the box was lost in no longer holds the page under its mask:
        // the control layer says what reached the box.
        if (ignore_handle_data_ && !loaded_file_.isEmpty() && !preset_load_in_progress_) {
            ignore_handle_data_ = false;
            page_->hide_preset_progress();
            page_->hide_loading_mask();
        }
        show_device_disconnect_warning();
    });
    connect(session_, &DeviceSession::openRefused, this, [this](const QString& advice) {
        box_problem_ = advice;
        page_->show_box_problem(advice);
    });
    connect(session_, &DeviceSession::stateReadStarted, this, &MainWindow::on_state_read_started);
    connect(session_, &DeviceSession::ignoreWindowEnded, this, &MainWindow::reset_ignore_handle_data);
    connect(session_, &DeviceSession::sequenceProgress, this, &MainWindow::on_sequence_progress);
    connect(session_, &DeviceSession::sequenceFinished, this, &MainWindow::on_sequence_finished);
    connect(session_, &DeviceSession::message, this,
            [](const QString& text) { log_line(QStringLiteral("%1: %2").arg(now_stamp(), text)); });
    // Every setting a written frame changed goes to the page, so a group
    // partner, an undo or another program's change shows as the box has it.
    connect(session_, &DeviceSession::boxChanged, this, &MainWindow::on_box_changed);
    connect(control_, &BoxControl::readScheduled, this, [this](int ms) {
        read_timer_started_.start();
        read_due_ms_ = ms;
    });
    connect(session_, &DeviceSession::stateReadStarted, this, [this] { read_due_ms_ = -1; });
    connect(control_, &BoxControl::bulkStarted, this, &MainWindow::on_bulk_started);
    connect(control_, &BoxControl::bulkProgress, this, [this](int percent) { page_->update_progress_bar(percent); });
    connect(control_, &BoxControl::bulkEnded, this, [this](bool complete) {
        page_->hide_preset_progress();
        if (complete)
            preset_load_in_progress_ = true;
    });
    connect(undo_and_ab(), &UndoAb::historyChanged, this, &MainWindow::show_safety);
    bind_undo_keys();
    start_local_api();
}

MainWindow::~MainWindow()
{
    // The page answers pending runJavaScript calls (with nothing) while it is
    // destroyed; those answers are dropped.
    shutting_down_ = true;
    poll_timer_->stop();
    page_->detach();
    delete browser_;
    browser_ = nullptr;
}

QMessageBox* MainWindow::disconnect_warning() const
{
    return disconnect_warning_msg_;
}

UndoAb* MainWindow::undo_and_ab() const
{
    return control_ ? control_->undo_ab() : nullptr;
}

MainWindow::Snapshot MainWindow::snapshot() const
{
    Snapshot s;
    s.model = model_id_;
    s.ignore_handle_data = ignore_handle_data_;
    s.wizard_applying = wizard_applying_;
    s.autoeq_apply_active = autoeq_apply_active_;
    s.preset_load_in_progress = preset_load_in_progress_;
    s.polling = poll_timer_->isActive();
    s.read_scheduled = read_due_ms_ >= 0;
    s.read_delay_ms = read_due_ms_;
    s.read_due_in_ms = read_due_ms_ < 0 ? -1 : std::max<int>(0, read_due_ms_ - int(read_timer_started_.elapsed()));
    s.disconnect_warning_shown = disconnect_warning_shown_;
    s.open_windows = 0;
    for (const auto& w : subwindows_)
        if (w)
            ++s.open_windows;
    s.closing = closing_;
    s.ref_curve_file = ref_curve_file_;
    return s;
}

void MainWindow::set_polling(bool on)
{
    on ? poll_timer_->start(K_POLL_INTERVAL_MS) : poll_timer_->stop();
}

// Window-wide keys; the page forwards the same keys while it has the focus
// (the web view takes them as editing keys otherwise).
void MainWindow::bind_undo_keys()
{
    UndoAb* u = undo_and_ab();
    auto key = [this, u](const QKeySequence& seq, void (UndoAb::*slot)()) {
        auto* s = new QShortcut(seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, u, slot);
        connect(s, &QShortcut::activatedAmbiguously, u, slot);
    };
    key(QKeySequence(Qt::CTRL + Qt::Key_Z), &UndoAb::undo);
    key(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_Z), &UndoAb::redo);
    key(QKeySequence(Qt::CTRL + Qt::Key_Y), &UndoAb::redo);
    key(QKeySequence(Qt::Key_F6), &UndoAb::switch_slot);
}

void MainWindow::show_safety()
{
    if (UndoAb* u = undo_and_ab())
        page_->show_safety(QString::fromStdString(u->page_state()));
}

void MainWindow::on_load_finished(bool)
{
    log_line(QStringLiteral("%1: Web page loaded.").arg(now_stamp()));
    page_zoom_->reapply();  // a newly loaded page starts at its own size
    last_meter_document_.clear();  // a fresh page shows no meters yet
    show_safety();
    if (!box_problem_.isEmpty())
        page_->show_box_problem(box_problem_);
    push_preset_names();
    send_initial_data();
}

// A page loaded after the box named its presets (the second model's page, a
// reload) has heard none of the names: it gets the ones the box reported.
void MainWindow::push_preset_names()
{
    if (!session_)
        return;
    for (const auto& [index, name] : session_->box().preset_names()) {
        nlohmann::ordered_json doc = {
            {"context", {{"presetRename", {{"index", index}, {"name", name}}}}}};
        page_->update_ui(QString::fromStdString(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
}

void MainWindow::load_secondary_page()
{
    browser_->load(QUrl::fromLocalFile(istra_html_file_path_));
    log_line(QStringLiteral("%1: Secondary (ISTRA) page loaded.").arg(now_stamp()));
    send_initial_data();
}

void MainWindow::remove_subwindow(QObject* window)
{
    for (int i = subwindows_.size() - 1; i >= 0; --i) {
        if (subwindows_[i].isNull() || subwindows_[i].data() == window)
            subwindows_.removeAt(i);
    }
}

void MainWindow::register_subwindow(QWidget* window)
{
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { remove_subwindow(gone); });
    subwindows_.append(window);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (screen && screen != last_screen_) {
        log_line(QStringLiteral("Screen changed to: %1. Re-maximizing...").arg(screen->name()));
        last_screen_ = screen;
        page_zoom_->follow_screen(screen);
        QTimer::singleShot(100, this, [this] { showMaximized(); });
    }
}

// Frames the user asked for are not dropped at exit: with the box there they
// are written first, under a small progress window; a lost box or the time
// limit ends the wait, and the user is told what did not reach the box.  The
// window closes once that is over; nothing waits here.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closing_) {  // a second click while the rest is being sent
        event->ignore();
        return;
    }
    if (!flushed_ && session_ && session_->is_connected() && session_->unsent_frames() > 0) {
        event->ignore();
        closing_ = true;
        poll_timer_->stop();  // no new requests or meter polls while we finish
        close_start_frames_ = session_->unsent_frames();
        log_line(
            QStringLiteral("%1: Sending %2 remaining frames before closing").arg(now_stamp()).arg(close_start_frames_));
        close_progress_ = new QProgressDialog(QStringLiteral("Sending remaining settings to the box\u2026"), QString(),
                                              0, close_start_frames_, this);
        close_progress_->setWindowTitle(QStringLiteral("Closing"));
        close_progress_->setWindowModality(Qt::WindowModal);
        close_progress_->setMinimumDuration(0);
        close_progress_->setValue(0);
        close_elapsed_.start();
        close_timer_ = new QTimer(this);
        close_timer_->setInterval(20);
        connect(close_timer_, &QTimer::timeout, this, [this] {
            const int left = session_->unsent_frames();
            if (close_progress_)
                close_progress_->setValue(std::max(0, close_start_frames_ - left));
            if (left == 0 || !session_->is_connected() || close_elapsed_.elapsed() > K_CLOSE_FLUSH_LIMIT_MS)
                finish_closing();
        });
        close_timer_->start();
        return;
    }
    const auto open = subwindows_;  // closing removes entries as we go
    for (const auto& w : open) {
        if (w)
            w->close();
    }
    event->accept();
}

void MainWindow::finish_closing()
{
    close_timer_->stop();
    close_timer_->deleteLater();
    close_timer_ = nullptr;
    if (close_progress_) {
        close_progress_->close();
        close_progress_->deleteLater();
    }
    const int left = session_->unsent_frames();
    if (left > 0) {
        log_line(QStringLiteral("%1: Closing with %2 frames not sent").arg(now_stamp()).arg(left));
        person_->show_box(QMessageBox::Warning, QStringLiteral("Closing"),
                          QStringLiteral("%1 setting(s) could not be sent to the box before closing.").arg(left));
    }
    closing_ = false;
    flushed_ = true;
    close();
}

// The web cache itself is emptied by the program's end, once the web engine
// has shut down (see main.cpp).
void MainWindow::cleanup()
{
    QWebEngineProfile* profile = browser_ ? browser_->page()->profile() : QWebEngineProfile::defaultProfile();
    profile->cookieStore()->deleteAllCookies();
    if (session_)
        session_->stop_link();
}

QString about_text()
{
    return QStringLiteral("%1 %2\n"
                          "Control program for the Orvolo DSP audio processor.\n"
                          "\n"
                          "Copyright \u00a9 2026 the Orvolo DSP developers. All rights reserved.\n"
                          "The page font is DejaVu Sans (Bitstream Vera licence); the pictures are CC0.\n"
                          "\n"
                          "Qt %3")
        .arg(QStringLiteral(ORVOLO_NAME), QStringLiteral(ORVOLO_VERSION), QString::fromLatin1(qVersion()));
}

void MainWindow::show_about()
{
    if (about_box_) {
        about_box_->raise();
        about_box_->activateWindow();
        return;
    }
    about_box_ = new QMessageBox(QMessageBox::Information, QStringLiteral("About %1").arg(QStringLiteral(ORVOLO_NAME)),
                                 about_text(), QMessageBox::Close, this);
    about_box_->setTextFormat(Qt::PlainText);
    about_box_->setAttribute(Qt::WA_DeleteOnClose);
    about_box_->setWindowModality(Qt::NonModal);
    register_subwindow(about_box_);
    about_box_->show();
}

void MainWindow::show_notice(const QString& text, bool error)
{
    person_->notify(text, error);
}

// A frame reached the box.  What the page itself asked for it shows already
// (and may have moved on from, in a drag); the group partners the frame
// reached, and everything another face or an undo changed, are shown as the
// box now holds them.
void MainWindow::on_box_changed(const BoxChange& change)
{
    show_safety();
    if (wizard_applying_ || ignore_handle_data_)
        return;
    nlohmann::ordered_json doc = change.settings;
    if (change.origin == Origin::Page) {
        nlohmann::ordered_json& ctx = doc["context"];
        nlohmann::ordered_json others = nlohmann::ordered_json::object();
        if (ctx.contains("channels") && ctx["channels"].is_array()) {
            nlohmann::ordered_json& channels = ctx["channels"];
            bool any = false;
            for (std::size_t c = 0; c < channels.size(); ++c) {
                if (int(c) == change.channel)
                    channels[c] = nlohmann::ordered_json::object();
                else if (channels[c].is_object() && !channels[c].empty())
                    any = true;
            }
            if (any)
                others["channels"] = std::move(channels);
        }
        if (others.empty())
            return;
        doc = nlohmann::ordered_json{{"context", std::move(others)}};
    }
    push_document(QString::fromStdString(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

void MainWindow::push_document(const QString& json_text)
{
    last_meter_document_.clear();
    page_->update_ui(json_text);
}
