// The HID link against the simulated box: opening, losing and finding the
// box again, and the one-frame-per-pass rhythm.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "commands.h"
#include "hid_thread.h"
#include "queued_spy.h"
#include "sim_control.h"

namespace {

constexpr int K_VENDOR = 0x04D8;
constexpr int K_PRODUCT = 0x00CD;

// Waits (processing events) until pred holds or the time is up.
template <class Pred> bool wait_for(Pred pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

Frame read_request(uint8_t cmd, uint8_t arg)
{
    Frame f(65, arg);
    f[0] = f[1] = cmd;
    f[64] = 0xCD;
    return f;
}

class HidThreadTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::replug(); }
};

TEST_F(HidThreadTest, AbsentBoxReportsOpenFailuresWithoutDisconnect)
{
    sim::unplug();
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy errors(&link, &HIDThread::errorOccurred);
    QueuedSpy reconnected(&link, &HIDThread::reconnected);
    QueuedSpy lost(&link, &HIDThread::deviceDisconnected);
    link.start();

    // The first open and the first reconnection attempt fail at once.
    ASSERT_TRUE(wait_for([&] { return errors.count() >= 2; }, 1000));
    // Then one more attempt about every two seconds.
    ASSERT_TRUE(wait_for([&] { return errors.count() >= 3; }, 3500));
    link.stop();

    for (const auto& args : errors)
        EXPECT_TRUE(args.at(0).toString().startsWith("Ercode: Failed to open device: "))
            << args.at(0).toString().toStdString();
    EXPECT_EQ(reconnected.count(), 0);
    EXPECT_EQ(lost.count(), 0);
    EXPECT_FALSE(link.is_connected());
}

TEST_F(HidThreadTest, UnplugIsReportedOnceAndReplugReconnects)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy errors(&link, &HIDThread::errorOccurred);
    QueuedSpy reconnected(&link, &HIDThread::reconnected);
    QueuedSpy lost(&link, &HIDThread::deviceDisconnected);
    link.start();
    ASSERT_TRUE(wait_for([&] { return reconnected.count() == 1; }, 1000));
    EXPECT_TRUE(link.is_connected());

    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return lost.count() == 1; }, 1000));
    // Reconnection attempts keep failing, without a second disconnect signal.
    ASSERT_TRUE(wait_for([&] { return errors.count() >= 3; }, 3500));
    EXPECT_EQ(lost.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("Ercode:Device disconnected: "));
    EXPECT_TRUE(errors.at(1).at(0).toString().startsWith("Ercode: Failed to open device: "));

    sim::replug();
    ASSERT_TRUE(wait_for([&] { return reconnected.count() == 2; }, 3500));
    EXPECT_TRUE(link.is_connected());

    // A second loss is reported again.
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return lost.count() == 2; }, 1000));
    link.stop();
}

TEST_F(HidThreadTest, ReadTimeoutGivesNoSignal)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy received(&link, &HIDThread::requestReceived);
    QueuedSpy errors(&link, &HIDThread::errorOccurred);
    link.start();
    ASSERT_TRUE(wait_for([&] { return link.is_connected(); }, 1000));
    const int reads_before = sim::read_calls();
    ASSERT_TRUE(wait_for([&] { return sim::read_calls() >= reads_before + 3; }, 2000));
    link.stop();
    EXPECT_EQ(received.count(), 0);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(HidThreadTest, QueuedFramesAreWrittenOnePerPassEachFollowedByARead)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy received(&link, &HIDThread::requestReceived);
    link.start();
    ASSERT_TRUE(wait_for([&] { return link.is_connected(); }, 1000));
    sim::clear_frame_log();
    for (int i = 0; i < 40; ++i)
        link.write(read_request(0xAB, static_cast<uint8_t>(i % 8)));
    ASSERT_TRUE(wait_for([&] { return received.count() >= 40; }, 10000));
    link.stop();

    const auto written = sim::frames_written();
    ASSERT_EQ(written.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(written[i][2], i % 8) << "frame " << i << " out of order";
    // Every reply arrives as the text form of its 64 bytes.
    const QString first = received.at(0).at(0).toString();
    EXPECT_TRUE(first.startsWith("[171, 0, ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith("]"));
    EXPECT_EQ(first.count(", ") + 1, 64);
    EXPECT_GE(sim::read_calls(), sim::write_calls());
}

// With frames waiting, a silent box must not hold each write for the whole
// 100 ms read: the read after a write waits at most 20 ms, so the queue
// drains at the sequencer's pace.  Each write's ticket is reached in order.
TEST_F(HidThreadTest, WhileFramesWaitTheReadAfterAWriteWaitsAtMostTwentyMilliseconds)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy written(&link, &HIDThread::framesWritten);
    link.start();
    ASSERT_TRUE(wait_for([&] { return link.is_connected(); }, 1000));
    sim::clear_frame_log();
    Frame mute(65, 0);
    mute[0] = mute[1] = 240;
    mute[7] = 202;
    quint64 last = 0;
    for (int i = 0; i < 10; ++i) {
        const quint64 ticket = link.enqueue(mute);
        EXPECT_GT(ticket, last);
        last = ticket;
    }
    ASSERT_TRUE(wait_for([&] { return link.frames_written() >= last && written.count() >= 10; }, 5000));
    link.stop();
    const std::vector<int> timeouts = sim::read_timeouts_after_writes();
    ASSERT_EQ(timeouts.size(), 10u);
    for (int t : timeouts)
        EXPECT_LE(t, HIDThread::K_BUSY_READ_TIMEOUT_MS);
    ASSERT_GE(written.count(), 10);
    EXPECT_EQ(written.last().at(0).value<quint64>(), link.frames_written());
}

// A box slower than the short read still has every reply read, in order, on
// a later pass.
TEST_F(HidThreadTest, RepliesLaterThanTheShortReadAreStillReadInOrder)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    QueuedSpy received(&link, &HIDThread::requestReceived);
    link.start();
    ASSERT_TRUE(wait_for([&] { return link.is_connected(); }, 1000));
    sim::set_reply_delay_ms(45);
    for (uint8_t ch = 0; ch < 8; ++ch)
        link.write(read_request(0xB3, ch));
    ASSERT_TRUE(wait_for([&] { return received.count() >= 8; }, 5000));
    link.stop();
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_TRUE(received.at(ch).at(0).toString().startsWith(QStringLiteral("[179, %1, ").arg(ch)))
            << received.at(ch).at(0).toString().toStdString();
}

TEST_F(HidThreadTest, FramesQueuedWhileAwayAreWrittenInOrderAfterReplug)
{
    HIDThread link(K_VENDOR, K_PRODUCT);
    link.start();
    ASSERT_TRUE(wait_for([&] { return link.is_connected(); }, 1000));
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return !link.is_connected(); }, 1000));
    sim::clear_frame_log();
    for (uint8_t ch = 0; ch < 3; ++ch)
        link.write(read_request(0xB3, ch));
    sim::replug();
    ASSERT_TRUE(wait_for([&] { return sim::frames_written().size() == 3; }, 4000));
    link.stop();
    const auto written = sim::frames_written();
    for (uint8_t ch = 0; ch < 3; ++ch)
        EXPECT_EQ(written[ch][2], ch);
}

TEST_F(HidThreadTest, StopEndsTheThreadWhileReconnecting)
{
    sim::unplug();
    HIDThread link(K_VENDOR, K_PRODUCT);
    link.start();
    QThread::msleep(300);
    link.stop();
    EXPECT_TRUE(link.isFinished());
}

TEST(FrameText, IsThePrintedListOfTheBytes)
{
    const unsigned char bytes[] = {170, 1, 0, 255};
    EXPECT_EQ(frame_text(bytes, 4), QString("[170, 1, 0, 255]"));
    EXPECT_EQ(frame_text(bytes, 0), QString("[]"));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
