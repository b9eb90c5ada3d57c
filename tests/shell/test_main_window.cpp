// The main window around the web view: polling rhythm, sub-window registry,
// closing and clean-up.
#include <QWebEngineSettings>
#include <QWidget>

#include "shell_fixture.h"

namespace {

class MainWindowTest : public ShellTest {};

TEST_F(MainWindowTest, ShowsTheFirstModelsPageWithWebGLOff)
{
    EXPECT_EQ(window->windowTitle(), QString("Selvarin Audio Orvolo DSP"));
    EXPECT_TRUE(window->html_file_path.endsWith("WebPages2/index2.htm"));
    EXPECT_TRUE(window->istra_html_file_path.endsWith("WebPages2/index3.htm"));
    EXPECT_TRUE(wait_for([&] { return window->browser->url().toLocalFile().endsWith("WebPages2/index2.htm"); }, 5000));
    EXPECT_FALSE(window->browser->settings()->testAttribute(QWebEngineSettings::WebGLEnabled));
    EXPECT_EQ(window->modelID, MainWindow::K_MODEL_VANTA);
    EXPECT_TRUE(window->command_timer->timerType() == Qt::PreciseTimer);
}

TEST_F(MainWindowTest, PollingStartsAboutTwoAndAHalfSecondsAfterConstructionAtTenCallsASecond)
{
    // A fresh window, so that the clock starts with its construction.
    window.reset();
    QElapsedTimer clock;
    QList<qint64> ticks;
    clock.start();
    MainWindow fresh(link.get());
    QObject::connect(&fresh, &MainWindow::pageCall, [&](const QString& js) {
        if (js == QLatin1String("getData()"))
            ticks << clock.elapsed();
    });
    ASSERT_TRUE(wait_for([&] { return !ticks.isEmpty(); }, 10000));
    const qint64 first = ticks.first();
    pump(2000);
    const int in_two_seconds = static_cast<int>(std::count_if(ticks.begin(), ticks.end(),
        [&](qint64 t) { return t > first && t <= first + 2000; }));

    // Coarse timers may fire a little early; "about" is what is asked.
    EXPECT_GE(first, 2300) << "poll started after " << first << " ms";
    EXPECT_LE(first, 4500) << "poll started after " << first << " ms";
    EXPECT_GE(in_two_seconds, 12) << in_two_seconds << " polls in 2 s";
    EXPECT_LE(in_two_seconds, 22) << in_two_seconds << " polls in 2 s";
}

TEST_F(MainWindowTest, ClosingTheWindowClosesEverySubWindow)
{
    QPointer<QWidget> a = new QWidget;
    QPointer<QWidget> b = new QWidget;
    for (QWidget* w : {a.data(), b.data()}) {
        w->setAttribute(Qt::WA_DeleteOnClose);
        window->register_subwindow(w);
        w->show();
    }
    ASSERT_EQ(window->subwindows.size(), 2);
    window->close();
    ASSERT_TRUE(wait_for([&] { return a.isNull() && b.isNull(); }, 2000));
    EXPECT_TRUE(window->subwindows.isEmpty());
}

TEST_F(MainWindowTest, ASubWindowLeavesTheRegistryWhenDestroyed)
{
    auto* w = new QWidget;
    window->register_subwindow(w);
    delete w;
    EXPECT_TRUE(window->subwindows.isEmpty());
}

TEST_F(MainWindowTest, CleanupStopsTheLinkThread)
{
    link->start();
    ASSERT_TRUE(wait_for([&] { return link->is_connected(); }, 3000));
    window->cleanup();
    EXPECT_TRUE(link->isFinished());
}

}  // namespace

int main(int argc, char** argv) { return run_shell_tests(argc, argv); }
