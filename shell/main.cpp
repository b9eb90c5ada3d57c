// Start-up: application, web profile, HID link, main window, event loop.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QWebEngineProfile>

#include <iostream>

#include "app_paths.h"
#include "box_lock.h"
#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"
#include "render_backend.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("orvolo"));
    app.setQuitOnLastWindowClosed(true);
    // One program drives the box at a time (the command line takes the same lock).
    BoxLock lock;
    if (!lock.take()) {
        const QString text =
            QStringLiteral("The box is in use by %1. Close it and start the program again.").arg(lock.holder());
        std::cout << text.toStdString() << std::endl;
        QMessageBox::warning(nullptr, QStringLiteral("Selvarin Audio Orvolo DSP"), text);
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
    QWebEngineProfile::defaultProfile()->setCachePath(paths.cache_dir());
    choose_scene_graph_backend();

    HIDThread link(1240, 205);

    MainWindow window(&link);
    window.show();

    QObject::connect(&link, &HIDThread::requestReceived, &window, &MainWindow::update_ui);
    QObject::connect(&link, &HIDThread::errorOccurred, &window, &MainWindow::update_ui);
    QObject::connect(&link, &HIDThread::reconnected, &window, &MainWindow::handle_device_reconnected);
    QObject::connect(&link, &HIDThread::deviceDisconnected, &window, &MainWindow::show_device_disconnect_warning);

    // ORVOLO_TRACE=1 logs every frame sent and received with a short decode.
    if (window.device_session() && qEnvironmentVariableIntValue("ORVOLO_TRACE") == 1) {
        window.device_session()->set_trace(true);
        QObject::connect(window.device_session(), &DeviceSession::traceLine,
                         [](const QString& line) { std::cout << line.toStdString() << std::endl; });
    }

    link.start();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &MainWindow::cleanup);
    return app.exec();
}
