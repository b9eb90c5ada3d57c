// The main window around the web view: polling rhythm, sub-window registry,
// closing and clean-up.
#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWidget>

#include "page_bridge.h"
#include "shell_fixture.h"

namespace {

class MainWindowTest : public ShellTest { };

TEST_F(MainWindowTest, ShowsTheFirstModelsPageWithWebGLOff)
{
    EXPECT_EQ(window->windowTitle(), QString("Selvarin Audio Orvolo DSP"));
    EXPECT_TRUE(wait_for([&] { return window->web_view()->url().toLocalFile().endsWith("WebPages2/index2.htm"); }, 5000));
    EXPECT_FALSE(window->web_view()->settings()->testAttribute(QWebEngineSettings::WebGLEnabled));
    EXPECT_EQ(window->snapshot().model, MainWindow::K_MODEL_VANTA);
}

// The sequencer's pacing and the ignore window run on precise timers.
TEST_F(MainWindowTest, TheSessionPacesOnPreciseTimers)
{
    start_and_settle();
    window->send_initial_data();
    window->convert_json_to_dispatcher_format(QStringLiteral(R"({"context":{"channels":[{"id":0,"Mute":1}]}})"));
    const auto timers = window->device_session()->findChildren<QTimer*>();
    ASSERT_GE(timers.size(), 2);
    for (const QTimer* t : timers)
        EXPECT_TRUE(t->timerType() == Qt::PreciseTimer);
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 10000));
}

// Texts from the box and the page are handed to the page inside '...'
// literals: every character, NUL and the other controls included, must come
// out as it went in.
TEST_F(MainWindowTest, EveryCharacterSurvivesAPageLiteral)
{
    start_and_settle();
    QString all;
    for (ushort c = 0; c < 0x80; ++c)
        all += QChar(c);
    const QString cases[] = {all, QStringLiteral("A\u0000BCD").replace(QStringLiteral("\\u0000"), QString(QChar(0))),
                             QString(QChar(0x2028)) + QChar(0x2029) + QStringLiteral("</script>\u00e9\u4e2d"),
                             QStringLiteral("\\'\"\\")};
    for (const QString& text : cases) {
        // Compared on the page: a string handed back from the page ends at NUL.
        const QVariant same = page_eval(window->web_view(),
                                        QStringLiteral("'%1' === decodeURIComponent('%2')")
                                            .arg(js_literal(text), QString::fromLatin1(QUrl::toPercentEncoding(text))));
        EXPECT_TRUE(same.toBool()) << text.toStdString();
    }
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
    const int in_two_seconds = static_cast<int>(
        std::count_if(ticks.begin(), ticks.end(), [&](qint64 t) { return t > first && t <= first + 2000; }));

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
    ASSERT_EQ(window->open_windows().size(), 2);
    window->close();
    ASSERT_TRUE(wait_for([&] { return a.isNull() && b.isNull(); }, 2000));
    EXPECT_TRUE(window->open_windows().isEmpty());
}

TEST_F(MainWindowTest, ASubWindowLeavesTheRegistryWhenDestroyed)
{
    auto* w = new QWidget;
    window->register_subwindow(w);
    delete w;
    EXPECT_TRUE(window->open_windows().isEmpty());
}

// Closing while settings are still on their way writes them first.
TEST_F(MainWindowTest, ClosingWritesWhatIsStillQueued)
{
    start_and_settle();
    window->set_polling(false);
    pump(300);
    sim::clear_frame_log();
    std::string doc = R"({"context":{"channels":[{"id":2,"band":[)";
    for (int b = 0; b < 8; ++b)
        doc += std::string(b ? "," : "") + R"({"gain":2.5,"freq":)" + std::to_string(300 + b) + "}";
    doc += "]}]}}";
    window->receive_json_from_wiz(QString::fromStdString(doc));  // 16 band frames
    QString request;
    for (int i = 0; i < 30; ++i)
        request += QStringLiteral("%1channel-%2-Phase=%3").arg(i ? "&" : "").arg(i % 8).arg(i % 2);
    window->handle_data(request);
    window->close();
    // The window closes once the rest is on the wire; nothing waits meanwhile.
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(wait_for([&] { return !window->isVisible(); }, 20000));
    int band = 0, phase = 0;
    for (const auto& f : sim::frames_written()) {
        band += f[0] == 251;
        phase += f[0] == 241;
    }
    EXPECT_EQ(band, 16);
    EXPECT_EQ(phase, 30);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

TEST_F(MainWindowTest, ClosingWithTheBoxLostSaysHowMuchWasNotSent)
{
    start_and_settle();
    window->set_polling(false);
    pump(300);
    QString request;
    for (int i = 0; i < 200; ++i)
        request += QStringLiteral("%1channel-%2-Phase=%3").arg(i ? "&" : "").arg(i % 8).arg(i % 2);
    window->handle_data(request);
    QTimer::singleShot(300, [] { sim::unplug(); });
    window->close();
    ASSERT_TRUE(wait_for([&] { return !window->isVisible(); }, 20000));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Closing | "))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("could not be sent"))) << boxes[0].toStdString();
}

TEST_F(MainWindowTest, CleanupStopsTheLinkThread)
{
    link->start();
    ASSERT_TRUE(wait_for([&] { return link->is_connected(); }, 3000));
    window->cleanup();
    EXPECT_TRUE(link->isFinished());
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
