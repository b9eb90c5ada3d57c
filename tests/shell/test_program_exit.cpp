// The program as a user runs it, from start to a closed window: it ends with
// code 0, its web cache emptied and the box lock given back.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "app_paths.h"

#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const char* const K_TITLE = "Selvarin Audio Orvolo DSP";

// The program's main window among the display's top-level windows.
Window find_main_window(Display* display)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (QByteArray(name) == K_TITLE)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// What a window manager sends when the user clicks the window's close button.
void ask_to_close(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(ProgramExit, ClosingTheWindowEndsTheProgramWithItsCacheEmptied)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no display";
    const QString run = QDir::currentPath();  // the program's folder, where it writes its cache
    ASSERT_TRUE(QFile::exists(run + QStringLiteral("/orvolo")));
    // The cache folder as an earlier run of the program made it (with its
    // mark), with something left in it.
    const QString entry = run + QStringLiteral("/cache/Cache/left-from-an-earlier-run");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
    {
        QFile mark(run + QStringLiteral("/cache/") + QString::fromLatin1(K_WEB_CACHE_MARK));
        ASSERT_TRUE(mark.exists() || mark.open(QIODevice::WriteOnly));
    }
    {
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    QTemporaryDir user;  // the user data folder: box lock, presets, backups
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), user.path());
    env.insert(QStringLiteral("LD_PRELOAD"), run + QStringLiteral("/libOrvoloSim.so"));
    env.insert(QStringLiteral("ORVOLO_SIM_QUIET"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(run);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(run + QStringLiteral("/orvolo"), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    Window window = 0;
    while (clock.elapsed() < 60000 && program.state() == QProcess::Running &&
           !(window && out.contains("Reconnection timer expired"))) {
        program.waitForReadyRead(100);
        out += program.readAll();
        if (!window)
            window = find_main_window(display);
    }
    ASSERT_NE(window, 0UL) << out.toStdString();
    ASSERT_TRUE(out.contains("Web page loaded.")) << out.toStdString();

    ask_to_close(display, window);
    const bool ended = program.waitForFinished(30000);
    out += program.readAll();
    XCloseDisplay(display);
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("Could not clear the web cache")) << out.toStdString();
    // Emptied, all but its mark.
    EXPECT_EQ(QDir(run + QStringLiteral("/cache"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QString::fromLatin1(K_WEB_CACHE_MARK)});
    EXPECT_FALSE(QFile::exists(QDir(user.path()).filePath(QStringLiteral("Orvolo/orvolo-box.lock"))));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
