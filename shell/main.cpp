// Start-up: application, web profile, HID link, main window, event loop.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWebEngineProfile>

#include <iostream>
#include <optional>

#include "app_paths.h"
#include "box_lock.h"
#include "cli_client.h"
#include "cli_host.h"
#include "command_line.h"
#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "program_info.h"
#include "render_backend.h"
#include "plain_text.h"
#include "window_style.h"

namespace {

// A second start of the window program brings this window to the front.
void bring_to_front(QWidget& window)
{
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

// The window program from the application object to the end of its event
// loop.  Everything Qt made is gone when this returns, the web engine
// included.
int run_window(int argc, char* argv[], std::optional<BoxLock>& lock, QString& web_cache)
{
    // Sizes follow the screen's scale factor: whole factors for the window
    // (a fractional one blurs every native window), what is left over comes
    // as a logical DPI above 96, which the page's zoom takes up (PageZoom).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("orvolo"));
    app.setApplicationVersion(QStringLiteral(ORVOLO_VERSION));
    // The menu entry's name: desktops match the window to it (icon, name).
    QGuiApplication::setDesktopFileName(QStringLiteral("orvolo"));
    app.setQuitOnLastWindowClosed(true);
    // One program drives the box at a time (the command line takes the same lock).
    lock.emplace();
    if (!lock->take()) {
        // A window program already running comes to the front instead.
        if (cli::ask_window_to_show(cli::window_socket_name())) {
            std::cout << "The window program is running already: its window was brought to the front." << std::endl;
            return 0;
        }
        // Names the lock file and how to free it; the holder's name is read
        // from that file and shown as it is.
        const QString text = lock->message();
        std::cout << text.toStdString() << std::endl;
        show_plain_message(nullptr, QMessageBox::Warning, QStringLiteral("Selvarin Audio Orvolo DSP"), text);
        return BoxLock::K_EXIT_BOX_HELD;
    }
    // Pages, icon, font and pictures are read relative to the working
    // directory; started from elsewhere (a menu entry starts in the home
    // folder), the program moves there first.
    const AppPaths& paths = app_paths();
    if (QDir(paths.data_dir) != QDir::current()) {
        std::cout << "Program files found in " << paths.data_dir.toStdString() << std::endl;
        QDir::setCurrent(paths.data_dir);
    }
    web_cache = paths.cache_dir();
    const QString cache_problem = prepare_web_cache(web_cache);
    if (!cache_problem.isEmpty())
        std::cout << "Web cache: " << cache_problem.toStdString() << " and will not be emptied at the end."
                  << std::endl;
    QWebEngineProfile::defaultProfile()->setCachePath(web_cache);
    choose_scene_graph_backend();

    HIDThread link(1240, 205);

    // The window's device session takes the link's signals; the window
    // itself never touches the link.
    MainWindow window(&link);
    window.show();

    // ORVOLO_TRACE=1 logs every frame sent and received with a short decode.
    if (window.device_session() && qEnvironmentVariableIntValue("ORVOLO_TRACE") == 1) {
        window.device_session()->set_trace(true);
        QObject::connect(window.device_session(), &DeviceSession::traceLine,
                         [](const QString& line) { std::cout << line.toStdString() << std::endl; });
    }

    // orvolo-cli's commands run here while the window is open.
    CliHost cli_host(window.device_session(), window.undo_and_ab());
    cli_host.show_window = [&window] { bring_to_front(window); };
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &cli_host, &CliHost::end_commands);
    const QString socket_name = cli::window_socket_name();
    if (window.device_session() && !socket_name.isEmpty())
        cli_host.listen(socket_name);

    link.start();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &MainWindow::cleanup);
    return app.exec();
}

// --help, --version or a command line that cannot be read: answered without
// a window or a display.
int answer_command_line(const WindowCommandLine& line)
{
    // The help text names the program as the manual and the menu do.
    char name[] = "orvolo";
    char* args[] = {name, nullptr};
    int count = 1;
    QCoreApplication app(count, args);
    app.setApplicationVersion(QStringLiteral(ORVOLO_VERSION));
    switch (line.action) {
    case WindowCommandLine::Help:
        std::cout << window_help_text().toStdString() << std::flush;
        return 0;
    case WindowCommandLine::Version:
        std::cout << window_version_text().toStdString() << std::flush;
        return 0;
    default:
        std::cerr << "orvolo: " << line.error.toStdString() << "\nTry 'orvolo --help'." << std::endl;
        return K_EXIT_USAGE;
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const WindowCommandLine line = read_window_command_line(arguments);
    if (line.action != WindowCommandLine::Run)
        return answer_command_line(line);

    // The lock outlives the window program so that a second start cannot
    // begin using the web cache before it is emptied below.
    std::optional<BoxLock> lock;
    QString web_cache;
    const int code = run_window(argc, argv, lock, web_cache);
    // The web cache is emptied once the web engine has shut down and closed
    // its files.  Asking the engine to clear it on quit left that work
    // running into the engine's own shutdown, which could corrupt the heap
    // as the program ended.
    // Only a folder the program made itself is emptied: never a link, or a
    // folder of someone else's that happens to have the name.
    QStringList failed;
    QString why_not;
    if (!empty_web_cache(web_cache, &failed, &why_not)) {
        if (!why_not.isEmpty())
            std::cout << "The web cache was not emptied: " << why_not.toStdString() << std::endl;
        else
            std::cout << "Could not clear the web cache: " << failed.join(QStringLiteral(", ")).toStdString()
                      << std::endl;
    }
    return code;
}
