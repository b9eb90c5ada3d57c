// Shared pieces of the main-window tests: a real web view showing the
// control page, the simulated box behind a real HID link, and ways to wait
// and to look into the page.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

#include "hid_thread.h"
#include "main_window.h"
#include "render_backend.h"
#include "mirror.h"
#include "sim_control.h"

template <class Pred> bool wait_for(Pred pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Windows closed with WA_DeleteOnClose go on the next event loop
        // turn; outside exec() that turn has to be asked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs an expression in the page and waits for its value.
inline QVariant page_eval(QWebEngineView* view, const QString& js, int timeout_ms = 5000)
{
    QVariant out;
    bool done = false;
    view->page()->runJavaScript(js, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    wait_for([&] { return done; }, timeout_ms);
    return out;
}

// Records every updateUI text the program pushes, from inside the page.
inline void record_page_updates(QWebEngineView* view)
{
    page_eval(
        view,
        QStringLiteral("window.__updates = []; (function(){ const orig = window.updateUI;"
                       " window.updateUI = function(t){ window.__updates.push(t); return orig(t); }; })(); true"));
}

// The program wired as start-up wires it, with the simulated box.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        mirror().reset_for_tests();
        qputenv("APPDATA", appdata.path().toUtf8());
        link = std::make_unique<HIDThread>(1240, 205);
        window = make_window(link.get());
        window->set_ref_curve_file(appdata.filePath(QStringLiteral("saved_ref_curve.json")));
        hooks.message_box = [this](int, const QString& title, const QString& text) {
            boxes << title + QStringLiteral(" | ") + text;
            // The presets backup is an offer: taken only where a test says so.
            if (title == QStringLiteral("Back Up the Presets"))
                return 0x00010000;  // QMessageBox::No
            return 0x00004000;  // QMessageBox::Yes
        };
        // The preview before a file load is read and applied.
        hooks.preview = [this](const QStringList& lines, bool) {
            previews << lines.join(QLatin1Char('\n'));
            return true;
        };
        window->set_hooks(hooks);
        QObject::connect(window.get(), &MainWindow::pageCall, [this](const QString& js) { calls << js; });
    }

    // Tests change a hook, then give them all to the window again.
    void update_hooks() { window->set_hooks(hooks); }

    virtual std::unique_ptr<MainWindow> make_window(HIDThread* l) { return std::make_unique<MainWindow>(l); }

    void TearDown() override
    {
        if (window)
            window->close();
        if (link)
            link->stop();
        window.reset();
        link.reset();
        sim::replug();
    }

    // Starts the link and waits until the page has loaded and the first state
    // read's ignore window is over.
    void start_and_settle()
    {
        link->start();
        ASSERT_TRUE(wait_for([&] { return calls.contains(QStringLiteral("getData()")); }, 15000));
        // With the box there, its first whole read has been answered too.
        ASSERT_TRUE(wait_for(
            [&] {
                return !window->snapshot().ignore_handle_data && !window->device_session()->in_ignore_window() &&
                    (!sim::plugged() || window->device_session()->state_current());
            },
            15000));
    }

    int count_calls(const QString& prefix) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QTemporaryDir appdata;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<MainWindow> window;
    WindowHooks hooks;
    QStringList calls;
    QStringList boxes;
    QStringList previews;
};

inline int run_shell_tests(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    choose_scene_graph_backend();  // as the program does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
