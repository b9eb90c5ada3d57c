// The device session over a fake link and a manual clock: pacing, the state
// read's place behind a running sequence, loss of the box part-way, the
// queue bound, jobs and what they changed, model detection, the trace and
// the box model fed from replies and written frames.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "device_session.h"
#include "frame_trace.h"
#include "mirror.h"
#include "parser.h"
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

// A channel reply: volume code `vol` and group `group`, the rest 0.
QString channel_report(int channel, int vol_code, int group)
{
    std::vector<int> r(64, 0);
    r[0] = K_CMD_CHANNEL;
    r[1] = channel;
    r[4] = vol_code >> 8;
    r[5] = vol_code & 0xFF;
    r[19] = group;
    return report_text(r);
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
        QObject::connect(&session, &DeviceSession::jobFinished, [this](const JobResult& r) { jobs.push_back(r); });
    }

    // Runs ticks, writing every frame at once, until the sequence ends.
    void run_sequence_through()
    {
        for (int i = 0; i < 1000 && session.sequence_running(); ++i) {
            clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
            link.write_frames(session);
        }
    }

    const JobResult* result_of(const Job& job) const
    {
        for (const JobResult& r : jobs)
            if (r.id == job.id)
                return &r;
        return nullptr;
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
    std::vector<JobResult> jobs;
    int reads_done = 0;
};

TEST_F(SessionTest, SequenceStaysAtMostTwoFramesAheadOfTheWire)
{
    const Job job = session.send_sequence(
        {"channel-0-Vol=-10.0", "channel-1-Vol=-11.0", "channel-2-Vol=-12.0", "srcSel=1"}, Origin::Window, "four");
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
    const JobResult* r = result_of(job);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->done, 4);
}

TEST_F(SessionTest, SequenceIsDoneOnlyOnceItsLastFrameIsWritten)
{
    const Job job = session.send_sequence({"srcSel=2"}, Origin::Window, "source");
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS * 10);
    EXPECT_EQ(link.tickets, 1u);
    EXPECT_TRUE(finished.empty());
    EXPECT_FALSE(result_of(job));
    link.write_frames(session);
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].complete);
    ASSERT_TRUE(result_of(job));
    EXPECT_TRUE(result_of(job)->complete);
}

TEST_F(SessionTest, StateReadAskedDuringASequenceStartsAfterItsLastFrame)
{
    session.send_sequence({"srcSel=1", "srcSel=2"}, Origin::Window, "two");
    clock.advance(DeviceSession::K_COMMAND_INTERVAL_MS);
    const Job read = session.read_state();
    EXPECT_TRUE(read.ok());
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
    const Job job =
        session.send_sequence({"srcSel=1", "srcSel=2", "srcSel=3", "srcSel=0", "srcSel=1"}, Origin::Window, "five");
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
    const JobResult* r = result_of(job);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->complete);
    EXPECT_TRUE(r->lost);
    EXPECT_EQ(r->done, 2);
    const auto sent = link.queued.size();
    clock.advance(1000);
    EXPECT_EQ(link.queued.size(), sent);
}

// A document that comes while a request is half sent is appended, and the
// half-sent request starts again from its first frame.
TEST_F(SessionTest, ASecondSequenceRestartsAHalfSentRequest)
{
    const Job first = session.send_sequence({"channel-0-chname=A&channel-1-insrc-0=1"}, Origin::Window, "one");
    session.tick();  // first frame of the two
    EXPECT_EQ(session.unsent_frames(), 2);  // one on the link, one still to go
    const Job second = session.send_sequence({"channel-2-insrc-1=1"}, Origin::Window, "two");
    run_sequence_through();
    ASSERT_EQ(link.queued.size(), 4u);
    EXPECT_EQ(link.queued[0][0], K_CMD_SET_CHNAME);  // name, first frame
    EXPECT_EQ(link.queued[1][0], K_CMD_SET_CHNAME);  // name again from its first frame
    EXPECT_EQ(link.queued[2][0], K_CMD_INPUT_SRC);  // input of channel 1
    EXPECT_EQ(link.queued[2], parse_data("channel-1-insrc-0=1").first.at(0));
    EXPECT_EQ(link.queued[3], parse_data("channel-2-insrc-1=1").first.at(0));
    EXPECT_EQ(session.unsent_frames(), 0);
    ASSERT_TRUE(result_of(first) && result_of(second));
    EXPECT_TRUE(result_of(first)->complete);
    EXPECT_TRUE(result_of(second)->complete);
}

// The ignore window: 2.5 s after the latest read, whether or not the
// replies have come; the read itself is done at its last reply.
TEST_F(SessionTest, TheIgnoreWindowEndsTwoAndAHalfSecondsAfterTheLatestRead)
{
    int started = 0, window_ended = 0;
    QObject::connect(&session, &DeviceSession::stateReadStarted, [&] { ++started; });
    QObject::connect(&session, &DeviceSession::ignoreWindowEnded, [&] { ++window_ended; });
    session.read_state();
    clock.advance(1000);
    session.read_state();
    EXPECT_EQ(started, 2);
    // The first read's last reply comes: the read is done, the window is not.
    session.on_report(report_text({180, 1, 'V'}));
    EXPECT_EQ(reads_done, 1);
    EXPECT_TRUE(session.in_ignore_window());
    clock.advance(DeviceSession::K_IGNORE_WINDOW_MS - 1);
    EXPECT_TRUE(session.in_ignore_window());
    EXPECT_EQ(window_ended, 0);
    clock.advance(1);
    EXPECT_FALSE(session.in_ignore_window());
    EXPECT_EQ(window_ended, 1);
}

TEST_F(SessionTest, RequestsAreRefusedWholeWhenTheQueueWouldOverflow)
{
    std::vector<Frame> many(DeviceSession::K_LINK_QUEUE_MAX_FRAMES - 1, build_read_request(K_CMD_GLOBAL, 0));
    ASSERT_TRUE(session.send_frames(many, Origin::Program, "reads").ok());
    const Job job = session.send_request("channel-0-Vol=-3.0&channel-1-Vol=-3.0", Origin::Page);
    EXPECT_FALSE(job.ok());
    EXPECT_TRUE(job.error.contains(QStringLiteral("busy")));
    EXPECT_EQ(link.queued.size(), many.size());
    // The mirror keeps what the box will have: the refused volume is not in it.
    EXPECT_FALSE(mirror().latest_ab_data["context"]["channels"][0].contains("Vol"));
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
        {"srcSel=abc", true, "could not be encoded"},
        {"srcSel=1", false, "No device"},
    };
    for (const Case& c : cases) {
        link.connected = c.connected;
        const Job job = session.send_request(c.request, Origin::Page);
        EXPECT_FALSE(job.ok()) << c.request;
        EXPECT_TRUE(job.error.contains(QString::fromLatin1(c.says))) << c.request << ": " << job.error.toStdString();
    }
    EXPECT_TRUE(link.queued.empty());
}

TEST_F(SessionTest, GlobalReportSetsTheModelAndTheVersionReportEndsTheRead)
{
    std::vector<int> models;
    QObject::connect(&session, &DeviceSession::modelDetected, [&](int m) { models.push_back(m); });
    const Job read = session.read_state(DeviceSession::ReadScope::Summary);
    ASSERT_EQ(link.queued.size(), 2u);
    session.on_report(report_text({170, 2, 0, 1}));
    EXPECT_EQ(models, (std::vector<int>{DeviceSession::K_MODEL_ISTRA}));
    EXPECT_EQ(session.output_count(), 4);
    EXPECT_EQ(reads_done, 0);
    session.on_report(report_text({180, 4, 'V', '1', '.', '2'}));
    EXPECT_EQ(reads_done, 1);
    ASSERT_TRUE(result_of(read));
    EXPECT_TRUE(result_of(read)->complete);
    EXPECT_EQ(session.firmware_version().toStdString(), "V1.2");
    EXPECT_EQ(session.box().value("srcSel"), 1);
}

TEST_F(SessionTest, TraceRecordsFramesSentAndReceivedWithADecode)
{
    QStringList lines;
    QObject::connect(&session, &DeviceSession::traceLine, [&](const QString& l) { lines << l; });
    session.set_trace(true);
    ASSERT_TRUE(session.send_request("srcSel=2", Origin::Page).ok());
    session.on_report(report_text({170, 1, 0, 2}));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("-> source  F2 F2"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("<- global  AA 01 00 02"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"srcSel\":2"))) << lines[1].toStdString();
    session.set_trace(false);
    session.send_request("srcSel=1", Origin::Page);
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
    EXPECT_FALSE(session.box().has_settings());
}

// The box model takes a change once its frame is on the wire, not when it
// is queued; a grouped frame reaches the partner too, and the job records
// what changed.
TEST_F(SessionTest, TheModelTakesAChangeWhenItsFrameIsWrittenGroupPartnersIncluded)
{
    session.on_report(channel_report(0, 800, 1));  // -20 dB, group 1
    session.on_report(channel_report(1, 800, 1));
    mirror().latest_ab_data["context"]["channels"][0]["Mute"] = 0;
    const Job job = session.send_request("channel-0-Vol=-12.5", Origin::Page);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(session.box().value("channels/1/Vol"), -20.0);  // queued, not written
    link.write_frames(session);
    EXPECT_EQ(session.box().value("channels/0/Vol"), -12.5);
    EXPECT_EQ(session.box().value("channels/1/Vol"), -12.5);  // the group partner
    const JobResult* r = result_of(job);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->changes.paths(), (std::vector<std::string>{"channels/0/Vol", "channels/1/Vol"}));
    EXPECT_EQ(r->changes.previous()["context"]["channels"][1]["Vol"], -20.0);
}

// A recall changes the box in ways its frame does not say: the model is not
// current until the box has been read again.
TEST_F(SessionTest, ARecallLeavesTheModelOutOfDateUntilTheNextWholeRead)
{
    session.read_state();
    session.on_report(report_text({180, 1, 'V'}));
    link.write_frames(session);
    EXPECT_TRUE(session.box().current());
    ASSERT_TRUE(session.send_request("presetLoad=2", Origin::Page).ok());
    EXPECT_TRUE(session.box().current());  // queued only
    link.write_frames(session);
    EXPECT_FALSE(session.box().current());
    EXPECT_FALSE(session.state_current());
}

// A job's unwritten frames can be taken off the queue; a frame being written
// cannot, and its outcome comes with the job's end.
TEST_F(SessionTest, WithdrawTakesTheUnwrittenFramesOfAJob)
{
    const Job before = session.send_request("srcSel=1", Origin::Page);
    const Job reset = session.send_frames({encode_factory_reset(165)}, Origin::Window, "reset", false);
    const QueuedLink::Withdrawn w = session.withdraw(reset.id);
    EXPECT_EQ(w.removed, 1);
    EXPECT_EQ(w.in_flight, 0u);
    ASSERT_TRUE(result_of(reset));
    EXPECT_TRUE(result_of(reset)->withdrawn);
    EXPECT_FALSE(result_of(reset)->complete);
    link.write_frames(session);
    ASSERT_EQ(link.sent().size(), 1u);
    EXPECT_EQ(link.sent()[0][0], K_CMD_SRC_SEL);
    ASSERT_TRUE(result_of(before));
    EXPECT_TRUE(result_of(before)->complete);

    // Being written: not taken; the job ends when the write is reported.
    const Job reset2 = session.send_frames({encode_factory_reset(165)}, Origin::Window, "reset", false);
    link.in_flight = reset2.last_ticket;
    const QueuedLink::Withdrawn w2 = session.withdraw(reset2.id);
    EXPECT_EQ(w2.removed, 0);
    EXPECT_EQ(w2.in_flight, reset2.last_ticket);
    EXPECT_FALSE(result_of(reset2));
    link.write_frames(session);
    ASSERT_TRUE(result_of(reset2));
    EXPECT_TRUE(result_of(reset2)->complete);
}

// Frames queued when the box goes away stay queued and go out once it is
// back (a box that stayed powered takes them); the job is not over meanwhile.
TEST_F(SessionTest, FramesOfALostBoxWaitForItsReturn)
{
    const Job bulk =
        session.send_frames(std::vector<Frame>(5, build_empty_frame(K_CMD_BULK_LOAD)), Origin::Window, "bulk", false);
    link.write_frames(session, 2);
    link.connected = false;
    session.on_disconnected();
    EXPECT_FALSE(result_of(bulk));
    link.connected = true;
    session.on_reconnected();
    link.write_frames(session);
    ASSERT_TRUE(result_of(bulk));
    EXPECT_TRUE(result_of(bulk)->complete);
    EXPECT_EQ(result_of(bulk)->done, 5);
}

TEST(FrameText, ReadsTheDigitsAndCommasOfAFrameText)
{
    Frame f;
    EXPECT_EQ(frame_bytes_from_text("[170, 1, 0]", f), "");
    EXPECT_EQ(f, (Frame{170, 1, 0}));
    for (const char* bad : {"", "[]", "[256]", "[1,,2]", "Ercode"})
        EXPECT_NE(frame_bytes_from_text(bad, f), "") << bad;
}

}  // namespace
