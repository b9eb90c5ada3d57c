// The program's main window on the simulated box, as the benchmark programs
// drive it: a user data folder of its own, the link started, the page
// loaded and the box read.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

#include "device_session.h"
#include "hid_thread.h"
#include "main_window.h"

// Runs the event loop in slices of `slice_ms` until `pred` holds or
// `timeout_ms` has passed; false on the time-out.
template <class Pred> bool wait_for(Pred pred, int timeout_ms, int slice_ms = 5)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice_ms);
    }
    return true;
}

class BenchWindow {
public:
    BenchWindow() : appdata_(new_user_folder()), link(1240, 205), window(&link)
    {
        QObject::connect(&link, &HIDThread::requestReceived, &window, &MainWindow::update_ui);
        QObject::connect(&link, &HIDThread::errorOccurred, &window, &MainWindow::update_ui);
        QObject::connect(&link, &HIDThread::reconnected, &window, &MainWindow::handle_device_reconnected);
    }
    ~BenchWindow() { window.cleanup(); }

    // Starts the link and waits until the page polls, the first state read
    // is over and three more seconds have passed.
    void start()
    {
        link.start();
        wait_for([&] { return window.snapshot().polling && !window.snapshot().ignore_handle_data; }, 20000);
        wait_for([] { return false; }, 3000);
    }

private:
    // The folder has to be named before the window looks for it.
    static QTemporaryDir* new_user_folder()
    {
        auto* dir = new QTemporaryDir;
        qputenv("APPDATA", dir->path().toUtf8());
        return dir;
    }
    std::unique_ptr<QTemporaryDir> appdata_;

public:
    HIDThread link;
    MainWindow window;
};
