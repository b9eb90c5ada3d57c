// The device session over a fake link and a manual clock: pacing, the state
// read's place behind a running sequence, loss of the box part-way, the
// queue bound, model detection, the trace and the saved document.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "device_session.h"
#include "frame_trace.h"
#include "mirror.h"
#include "parser_html.h"
#include "session_test_support.h"

namespace {

// A report as the link hands it on: "[170, 2, 0, ...]", 64 bytes.
QString report_text(std::vector<int> head)
{
    head.resize(64, 0);
    QStringList parts;
    for (int v : head)
        parts << QString::number(v);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mirror().reset_for_tests();
        QObject::connect(&session, &DeviceSession::sequenceFinished, [this](bool complete, int unsent, int total) {
            finished.push_back({complete, unsent, total});
        });
        QObject::connect(&session, &DeviceSession::sequenceProgress,
                         [this](int done, int) { progress.push_back(done); });
        QObject::connect(&session, &DeviceSession::stateReadDone, [this] { ++reads_done; });
    }

    // Runs ticks, writing every frame at once, until the sequence ends.
    void run_sequence_through()
    {
        for (int i = 0; i < 1000 && session.sequence_running(); ++i) {
            clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
            link.write_frames(session);
        }
    }

    struct Finish {
        bool complete;
        int unsent;
        int total;
    };
    FakeLink link;
    ManualScheduler clock;
    DeviceSession session{&link, &clock};
    std::vector<Finish> finished;
    std::vector<int> progress;
    int reads_done = 0;
};

TEST_F(SessionTest, SequenceStaysAtMostTwoFramesAheadOfTheWire)
{
    session.start_sequence({"channel-0-Vol=-10.0", "channel-1-Vol=-11.0", "channel-2-Vol=-12.0", "srcSel=1"});
    // Nothing is written: the sequencer stops two frames ahead.
    for (int i = 0; i < 20; ++i)
        clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    EXPECT_EQ(link.tickets, 2u);
    EXPECT_TRUE(session.sequence_running());
    EXPECT_TRUE(finished.empty());

    run_sequence_through();
    EXPECT_EQ(link.tickets, 4u);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].complete);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(SessionTest, SequenceIsDoneOnlyOnceItsLastFrameIsWritten)
{
    session.start_sequence({"srcSel=2"});
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS * 10);
    EXPECT_EQ(link.tickets, 1u);
    EXPECT_TRUE(finished.empty());
    link.write_frames(session);
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].complete);
}

TEST_F(SessionTest, StateReadAskedDuringASequenceStartsAfterItsLastFrame)
{
    session.start_sequence({"srcSel=1", "srcSel=2"});
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    session.read_state();
    EXPECT_TRUE(session.read_pending_after_sequence());
    run_sequence_through();
    ASSERT_EQ(link.queued.size(), 2u + 42u);
    EXPECT_EQ(link.queued[0][0], K_CMD_SRC_SEL);
    EXPECT_EQ(link.queued[1][0], K_CMD_SRC_SEL);
    EXPECT_EQ(link.queued[2], build_read_request(K_CMD_GLOBAL, 0));
    EXPECT_EQ(link.queued.back(), build_read_request(K_CMD_VERSION, 0));
    EXPECT_TRUE(session.in_ignore_window());
}

TEST_F(SessionTest, BoxLostPartWayEndsTheSequenceWithTheCounts)
{
    QStringList messages;
    QObject::connect(&session, &DeviceSession::message, [&](const QString& m) { messages << m; });
    session.start_sequence({"srcSel=1", "srcSel=2", "srcSel=3", "srcSel=0", "srcSel=1"});
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    link.write_frames(session);
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    link.write_frames(session);
    link.connected = false;
    session.read_state();  // asked for meanwhile: not sent to a box that is gone
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS * 5);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].complete);
    EXPECT_EQ(finished[0].total, 5);
    EXPECT_EQ(finished[0].unsent, 3);  // two were written before the box went
    EXPECT_TRUE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("settings were not sent")));
    EXPECT_FALSE(session.sequence_running());
    const auto sent = link.queued.size();
    clock.advance(1000);
    EXPECT_EQ(link.queued.size(), sent);
}

// A document that comes while a request is half sent is appended, and the
// half-sent request starts again from its first frame.
TEST_F(SessionTest, ASecondSequenceRestartsAHalfSentRequest)
{
    session.start_sequence({"channel-0-chname=A&channel-1-insrc-0=1"});
    session.tick();  // first frame of the two
    ASSERT_EQ(session.sequence_frames_pending(), 1);
    EXPECT_EQ(session.sequence_unsent(), 1);
    session.start_sequence({"channel-2-insrc-1=1"});
    EXPECT_EQ(session.sequence_done(), 0);
    EXPECT_EQ(session.sequence_frames_pending(), 0);
    EXPECT_EQ(session.sequence_unsent(), 2);
    EXPECT_EQ(session.sequence_commands(),
              (std::vector<std::string>{"channel-0-chname=A&channel-1-insrc-0=1", "channel-2-insrc-1=1"}));
    run_sequence_through();
    ASSERT_EQ(link.queued.size(), 4u);
    EXPECT_EQ(link.queued[0][0], K_CMD_SET_CHNAME);  // name, first frame
    EXPECT_EQ(link.queued[1][0], K_CMD_SET_CHNAME);  // name again from its first frame
    EXPECT_EQ(link.queued[2][0], K_CMD_INPUT_SRC);  // input of channel 1
    EXPECT_EQ(link.queued[2], parse_data("channel-1-insrc-0=1").first.at(0));
    EXPECT_EQ(link.queued[3], parse_data("channel-2-insrc-1=1").first.at(0));
    EXPECT_EQ(session.sequence_last_ticket(), 4u);
    EXPECT_FALSE(session.sequence_lost());
    EXPECT_EQ(session.sequence_unsent(), 0);
}

TEST_F(SessionTest, ALostSequenceIsMarkedUntilTheNextOneStarts)
{
    session.start_sequence({"srcSel=1", "srcSel=2"});
    link.connected = false;
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(session.sequence_lost());
    link.connected = true;
    session.start_sequence({"srcSel=3"});
    EXPECT_FALSE(session.sequence_lost());
    run_sequence_through();
    EXPECT_FALSE(session.sequence_lost());
}

// Each read announces itself, and a second read restarts the ignore window.
TEST_F(SessionTest, ASecondReadRestartsTheIgnoreWindow)
{
    int started = 0;
    QObject::connect(&session, &DeviceSession::stateReadStarted, [&] { ++started; });
    session.read_state();
    clock.advance(1000);
    session.read_state();
    EXPECT_EQ(started, 2);
    clock.advance(DeviceSession::K_IGNORE_WINDOW_MS - 1);
    EXPECT_TRUE(session.in_ignore_window());
    EXPECT_EQ(reads_done, 0);
    clock.advance(1);
    EXPECT_FALSE(session.in_ignore_window());
    EXPECT_EQ(reads_done, 1);
}

// A read that waited for a sequence announces itself when it starts.
TEST_F(SessionTest, AReadAfterASequenceIsAnnouncedWhenItStarts)
{
    int started = 0;
    QObject::connect(&session, &DeviceSession::stateReadStarted, [&] { ++started; });
    session.start_sequence({"srcSel=1"});
    session.read_state();
    EXPECT_EQ(started, 0);
    run_sequence_through();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(session.in_ignore_window());
}

TEST_F(SessionTest, RequestsAreRefusedWholeWhenTheQueueWouldOverflow)
{
    std::vector<Frame> many(DeviceSession::K_LINK_QUEUE_MAX_FRAMES - 1, build_read_request(K_CMD_GLOBAL, 0));
    ASSERT_TRUE(session.queue_frames(many).ok);
    const DeviceSession::Queued q = session.send_request("channel-0-Vol=-3.0&channel-1-Vol=-3.0");
    EXPECT_FALSE(q.ok);
    EXPECT_TRUE(q.error.contains(QStringLiteral("busy")));
    EXPECT_EQ(link.queued.size(), many.size());
    // The meter poll goes ahead of the queue and is never refused for it.
    EXPECT_TRUE(session.poll_meters());
}

TEST_F(SessionTest, BadRequestsAndRequestsWithoutABoxSendNothing)
{
    struct Case {
        const char* request;
        bool connected;
        const char* says;
    };
    const Case cases[] = {
        {"factoryReset=165", true, "factory reset"},
        {"noSuchKey=1", true, "no setting"},
        {"srcSel=1", false, "No device"},
    };
    for (const Case& c : cases) {
        link.connected = c.connected;
        const DeviceSession::Queued q = session.send_request(c.request);
        EXPECT_FALSE(q.ok) << c.request;
        EXPECT_TRUE(q.error.contains(QString::fromLatin1(c.says))) << c.request << ": " << q.error.toStdString();
    }
    EXPECT_TRUE(link.queued.empty());
}

TEST_F(SessionTest, GlobalReportSetsTheModelAndTheVersionReportEndsTheRead)
{
    std::vector<int> models;
    QObject::connect(&session, &DeviceSession::modelDetected, [&](int m) { models.push_back(m); });
    session.read_state(DeviceSession::ReadScope::Summary);
    ASSERT_EQ(link.queued.size(), 2u);
    session.on_report(report_text({170, 2, 0, 1}));
    EXPECT_EQ(models, (std::vector<int>{DeviceSession::K_MODEL_ISTRA}));
    EXPECT_EQ(session.output_count(), 4);
    EXPECT_EQ(reads_done, 0);
    session.on_report(report_text({180, 4, 'V', '1', '.', '2'}));
    EXPECT_EQ(reads_done, 1);
    EXPECT_EQ(session.firmware_version().toStdString(), "V1.2");
    EXPECT_EQ(session.state().value("srcSel", -1), 1);
}

TEST_F(SessionTest, IgnoreWindowEndsOnTheClockWhenTheBoxStaysSilent)
{
    session.read_state();
    EXPECT_TRUE(session.in_ignore_window());
    clock.advance(DeviceSession::K_IGNORE_WINDOW_MS - 1);
    EXPECT_TRUE(session.in_ignore_window());
    clock.advance(1);
    EXPECT_FALSE(session.in_ignore_window());
    EXPECT_EQ(reads_done, 1);
}

TEST_F(SessionTest, TraceRecordsFramesSentAndReceivedWithADecode)
{
    QStringList lines;
    QObject::connect(&session, &DeviceSession::traceLine, [&](const QString& l) { lines << l; });
    session.set_trace(true);
    ASSERT_TRUE(session.send_request("srcSel=2").ok);
    session.on_report(report_text({170, 1, 0, 2}));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("-> source  F2 F2"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("<- global  AA 01 00 02"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"srcSel\":2"))) << lines[1].toStdString();
    session.set_trace(false);
    session.send_request("srcSel=1");
    EXPECT_EQ(lines.size(), 2);
}

TEST_F(SessionTest, ConfigDocumentFollowsThePagesSaveOrderAndLeavesOutUnreported)
{
    session.on_report(report_text({170, 1, 0, 3}));
    const nlohmann::ordered_json doc = session.config_document();
    const auto& ctx = doc["context"];
    std::vector<std::string> keys;
    for (auto it = ctx.begin(); it != ctx.end(); ++it)
        keys.push_back(it.key());
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], "version");
    EXPECT_EQ(keys[1], "srcSel");
    EXPECT_EQ(ctx["version"], "0.01");
    ASSERT_EQ(ctx["channels"].size(), 8u);
    const auto& ch = ctx["channels"][0];
    EXPECT_EQ(ch["id"], 0);
    // Not reported yet: left out.
    for (const char* key : {"chname", "Vol", "input", "band"})
        EXPECT_FALSE(ch.contains(key)) << key;
    EXPECT_FALSE(session.has_settings());
}

TEST(FrameText, ReadsOnlyWellFormedByteLists)
{
    Frame f;
    EXPECT_TRUE(frame_from_text(QStringLiteral("[170, 1, 0]"), f));
    EXPECT_EQ(f, (Frame{170, 1, 0}));
    for (const char* bad : {"", "[]", "[256]", "[1, x]", "170, 1", "Ercode 5"})
        EXPECT_FALSE(frame_from_text(QString::fromLatin1(bad), f)) << bad;
}

}  // namespace
