// Start-up: application, web profile, HID link, main window, event loop.
#include <QApplication>
#include <QWebEngineProfile>

#include "hid_thread.h"
#include "main_window.h"
#include "render_backend.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    QWebEngineProfile::defaultProfile()->setCachePath(QStringLiteral("./cache"));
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
