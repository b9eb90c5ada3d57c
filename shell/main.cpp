// Start-up: application, web profile, HID link, main window, event loop.
#include <QApplication>
#include <QDir>
#include <QWebEngineProfile>

#include <iostream>

#include "app_paths.h"
#include "hid_thread.h"
#include "main_window.h"
#include "render_backend.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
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

    link.start();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &MainWindow::cleanup);
    return app.exec();
}
