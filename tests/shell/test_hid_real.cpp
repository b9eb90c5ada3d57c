// The link against the real hidapi library: with no box attached the open
// fails and the failure travels as an "Ercode" text.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "hid_thread.h"
#include "queued_spy.h"

TEST(RealHidapi, MissingBoxGivesTheOpenFailureText)
{
    HIDThread link(0x04D8, 0x00CD);
    QueuedSpy errors(&link, &HIDThread::errorOccurred);
    QueuedSpy reconnected(&link, &HIDThread::reconnected);
    link.start();
    QElapsedTimer t;
    t.start();
    while (errors.count() < 1 && reconnected.count() == 0 && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    link.stop();
    if (reconnected.count() > 0)
        GTEST_SKIP() << "a real box is attached to this machine";
    ASSERT_GE(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Ercode: Failed to open device: "))
        << errors.at(0).at(0).toString().toStdString();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
