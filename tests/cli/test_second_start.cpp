// The built window program started while another window program holds the
// box: it asks that one, over its socket, to come to the front and ends
// with 0 at once (no window of its own, no message).
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "box_lock.h"
#include "cli_client.h"
#include "cli_host.h"
#include "control_test_support.h"

namespace {

TEST(SecondStart, BringsTheFirstWindowToTheFrontAndEndsWithZero)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("APPDATA");
    // The first window program: it holds the box and listens.
    BoxLock lock;
    ASSERT_TRUE(lock.take()) << lock.message().toStdString();
    CliHost first(nullptr, nullptr);
    int shown = 0;
    first.show_window = [&shown] { ++shown; };
    ASSERT_TRUE(first.listen(cli::window_socket_name()));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("APPDATA"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ORVOLO_PROGRAM), QStringList());
    ASSERT_TRUE(second.waitForStarted(10000));
    // The first answers on this thread while the second waits for it.
    const bool ended = run_until([&] { return second.state() == QProcess::NotRunning; }, 60000);
    if (!ended) {
        second.kill();
        second.waitForFinished();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(second.readAllStandardOutput().contains("its window was brought to the front"));
}

}  // namespace
