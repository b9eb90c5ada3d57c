#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMoveEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <iostream>

#include "app_paths.h"
#include "device_session.h"
#include "log_text.h"
#include "hid_thread.h"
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

QString js_literal(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\'':
            out += QLatin1String("\\'");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case 0x2028:
            out += QLatin1String("\\u2028");
            break;
        case 0x2029:
            out += QLatin1String("\\u2029");
            break;
        default:
            // NUL and the other control characters end or break a literal
            // (or show as nothing): they go as \u escapes.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString js_literal(const std::string& utf8)
{
    return js_literal(QString::fromStdString(utf8));
}

MainWindow::MainWindow(HIDThread* link_, QWidget* parent) : QMainWindow(parent), link(link_)
{
    // 1. screen, tool path, models
    last_screen = QGuiApplication::primaryScreen();
    const AppPaths& paths = app_paths();
    flashing_tool_path = paths.flashing_tool();
    help_url = QString::fromStdString(settings::help_url);
    ref_curve_file = paths.ref_curve_file();

    // 2. title and icon
    setWindowTitle(QStringLiteral("Selvarin Audio Orvolo DSP"));
    // One icon for the program: every window and message box without an
    // icon of its own shows it (made once, so a dialog costs no icon load).
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(paths.icon_file()));

    // 3. geometry
    if (last_screen)
        setGeometry(last_screen->availableGeometry());
    showMaximized();

    // 4. the delayed state read
    preset_load_timer = new QTimer(this);
    preset_load_timer->setSingleShot(true);
    connect(preset_load_timer, &QTimer::timeout, this, &MainWindow::send_initial_data);

    // 5. web view, WebGL off
    QWebEngineProfile::defaultProfile()->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    browser = new QWebEngineView(this);
    browser->settings()->setAttribute(QWebEngineSettings::WebGLEnabled, false);

    // 6. pages; the model 1 page comes first whatever box is attached
    html_file_path = paths.page_file(QStringLiteral("index2.htm"));
    istra_html_file_path = paths.page_file(QStringLiteral("index3.htm"));
    browser->load(QUrl::fromLocalFile(html_file_path));
    setCentralWidget(browser);
    connect(browser, &QWebEngineView::loadFinished, this, &MainWindow::on_load_finished);

    // 7. page poll, started 2.5 s from now
    poll_timer = new QTimer(this);
    poll_timer->setInterval(K_POLL_INTERVAL_MS);
    connect(poll_timer, &QTimer::timeout, this, &MainWindow::get_data);
    QTimer::singleShot(K_POLL_START_DELAY_MS, this, &MainWindow::start_timer);

    // 8. the device session: state reads, their ignore window and the
    // sequencer's pacing run there
    if (link) {
        session = new DeviceSession(link, nullptr, this);
        connect(link, &HIDThread::framesWritten, this, &MainWindow::on_frames_written);
        connect(session, &DeviceSession::stateReadStarted, this, &MainWindow::on_state_read_started);
        connect(session, &DeviceSession::stateReadDone, this, &MainWindow::reset_ignore_handle_data);
        connect(session, &DeviceSession::sequenceProgress, this, &MainWindow::on_sequence_progress);
        connect(session, &DeviceSession::sequenceFinished, this, &MainWindow::on_sequence_finished);
        connect(session, &DeviceSession::message, this,
                [](const QString& text) { log_line(QStringLiteral("%1: %2").arg(now_stamp(), text)); });
        undo_ab = new UndoAb(this);
    }
}

MainWindow::~MainWindow()
{
    // The page answers pending runJavaScript callbacks (with nothing) while it
    // is destroyed; let that happen while this window is still whole, and
    // have the callbacks ignore it.
    shutting_down = true;
    poll_timer->stop();
    delete browser;
    browser = nullptr;
}

void MainWindow::run_js(const QString& code)
{
    emit pageCall(code);
    browser->page()->runJavaScript(code);
}

void MainWindow::on_load_finished(bool)
{
    log_line(QStringLiteral("%1: Web page loaded.").arg(now_stamp()));
    last_meter_document.clear();  // a fresh page shows no meters yet
    send_initial_data();
}

void MainWindow::load_secondary_page()
{
    browser->load(QUrl::fromLocalFile(istra_html_file_path));
    log_line(QStringLiteral("%1: Secondary (ISTRA) page loaded.").arg(now_stamp()));
    send_initial_data();
}

void MainWindow::remove_subwindow(QObject* window)
{
    for (int i = subwindows.size() - 1; i >= 0; --i) {
        if (subwindows[i].isNull() || subwindows[i].data() == window)
            subwindows.removeAt(i);
    }
}

void MainWindow::register_subwindow(QWidget* window)
{
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { remove_subwindow(gone); });
    subwindows.append(window);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    QScreen* screen = QGuiApplication::screenAt(geometry().center());
    if (screen && screen != last_screen) {
        log_line(QStringLiteral("Screen changed to: %1. Re-maximizing...").arg(screen->name()));
        last_screen = screen;
        QTimer::singleShot(100, this, [this] { showMaximized(); });
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closing) {  // a second click while the rest is being sent
        event->ignore();
        return;
    }
    if (!flush_before_close()) {
        event->ignore();
        return;
    }
    const auto open = subwindows;  // closing removes entries as we go
    for (const auto& w : open) {
        if (w)
            w->close();
    }
    event->accept();
}

// The web cache itself is emptied by the program's end, once the web engine
// has shut down (see main.cpp).
void MainWindow::cleanup()
{
    QWebEngineProfile* profile = browser ? browser->page()->profile() : QWebEngineProfile::defaultProfile();
    profile->cookieStore()->deleteAllCookies();
    if (link)
        link->stop();
}

int MainWindow::show_box(int icon, const QString& title, const QString& text, int buttons, int default_button)
{
    if (message_box_hook)
        return message_box_hook(icon, title, text);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    buttons ? QMessageBox::StandardButtons(buttons) : QMessageBox::Ok, this);
    if (default_button)
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(default_button));
    return box.exec();
}

QString MainWindow::ask_file(bool save, const QString& title, const QString& dir, const QString& filter)
{
    if (file_dialog_hook)
        return file_dialog_hook(save, title);
    if (save)
        return QFileDialog::getSaveFileName(this, title, dir, filter);
    return QFileDialog::getOpenFileName(this, title, dir, filter, nullptr, QFileDialog::DontUseNativeDialog);
}

quint64 MainWindow::queue_frames(const std::vector<Frame>& frames)
{
    return session->enqueue(frames);
}

void MainWindow::show_notice(const QString& text, bool error)
{
    log_line(QStringLiteral("%1: Notice: %2").arg(now_stamp(), text));
    run_js(QStringLiteral("if (typeof showNotice === 'function') showNotice('%1'%2);")
               .arg(js_literal(text), error ? QStringLiteral(", 'error'") : QString()));
}

bool MainWindow::wait_until_written(quint64 ticket, int timeout_ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (link->frames_written() >= ticket || !link->is_connected() || elapsed.elapsed() > timeout_ms)
            loop.quit();
    });
    check.start();
    if (link->frames_written() < ticket && link->is_connected())
        loop.exec();
    return link->frames_written() >= ticket;
}

bool MainWindow::wait_until_sequence_sent(int timeout_ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    auto done = [&] {
        return !session->sequence_running() && link->frames_written() >= session->sequence_last_ticket();
    };
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || session->sequence_lost() || elapsed.elapsed() > timeout_ms)
            loop.quit();
    });
    check.start();
    if (!done() && !session->sequence_lost())
        loop.exec();
    return done() && !session->sequence_lost();
}

int MainWindow::unsent_frames() const
{
    if (!link)
        return 0;
    return link->queued_frames() + session->sequence_unsent();
}

// Frames the user asked for are not dropped at exit: with the box there they
// are written first, under a small progress window; a lost box or the time
// limit ends the wait, and the user is told what did not reach the box.
// Returns false when the window should stay open (never, today).
bool MainWindow::flush_before_close()
{
    if (!link || !link->is_connected() || unsent_frames() == 0)
        return true;
    closing = true;
    poll_timer->stop();  // no new requests or meter polls while we finish
    const int start = unsent_frames();
    log_line(QStringLiteral("%1: Sending %2 remaining frames before closing").arg(now_stamp()).arg(start));
    QProgressDialog progress(QStringLiteral("Sending remaining settings to the box\u2026"), QString(), 0, start, this);
    progress.setWindowTitle(QStringLiteral("Closing"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setValue(0);
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    connect(&check, &QTimer::timeout, &loop, [&] {
        const int left = unsent_frames();
        progress.setValue(std::max(0, start - left));
        if (left == 0 || !link->is_connected() || elapsed.elapsed() > K_CLOSE_FLUSH_LIMIT_MS)
            loop.quit();
    });
    check.start();
    loop.exec();
    progress.close();
    const int left = unsent_frames();
    if (left > 0) {
        log_line(QStringLiteral("%1: Closing with %2 frames not sent").arg(now_stamp()).arg(left));
        show_box(QMessageBox::Warning, QStringLiteral("Closing"),
                 QStringLiteral("%1 setting(s) could not be sent to the box before closing.").arg(left));
    }
    closing = false;
    return true;
}

void MainWindow::on_frames_written(quint64 written)
{
    session->on_frames_written(written);
    for (auto it = notices_after_write.begin(); it != notices_after_write.end();) {
        if (it->first <= written) {
            show_notice(it->second);
            it = notices_after_write.erase(it);
        } else {
            ++it;
        }
    }
    if (!bulk || written < bulk->first_ticket)
        return;
    const quint64 done = std::min<quint64>(written, bulk->last_ticket) - bulk->first_ticket + 1;
    run_js(QStringLiteral("updateProgressBar(%1);").arg(static_cast<int>(done * 100 / bulk->packets)));
    if (written >= bulk->last_ticket)
        finish_bulk_transfer();
}

void MainWindow::push_document(const QString& json_text)
{
    last_meter_document.clear();
    run_js(QStringLiteral("updateUI('%1');").arg(js_literal(json_text)));
}
