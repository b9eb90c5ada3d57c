// orvolo-cli against the simulated box, in process: exit codes, messages,
// what reaches the box, and a configuration that survives dump, load, dump.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

#include "box_lock.h"
#include "cli.h"
#include "device_session.h"
#include "hid_thread.h"
#include "mirror.h"
#include "parser_html.h"
#include "sim_control.h"

namespace {

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("APPDATA");
        sim::reset();
        mirror().reset_for_tests();
        sim::clear_frame_log();
    }
    void TearDown() override
    {
        sim::set_write_observer({});
        sim::replug();
    }

    CliRun run(const QStringList& args)
    {
        std::ostringstream out, err;
        const int code = cli::run(args, out, err);
        return {code, out.str(), err.str()};
    }
    QString file(const char* name) const { return home.filePath(QString::fromLatin1(name)); }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static std::string read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll().toStdString();
    }
    static std::vector<std::vector<uint8_t>> parameter_frames()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& f : sim::frames_written())
            if (!f.empty() && (f[0] < K_CMD_GLOBAL || f[0] > K_CMD_VERSION))
                out.push_back(f);
        return out;
    }

    // What the window sends for a page request: the encoder's frames, made
    // after the state read that follows the page's start (a fresh box).
    static std::vector<std::vector<uint8_t>> window_frames(const std::string& request)
    {
        sim::reset();
        mirror().reset_for_tests();
        HIDThread link(1240, 205);
        DeviceSession session(&link);
        bind_link(&link, &session);
        bool done = false;
        QObject::connect(&session, &DeviceSession::stateReadDone, [&done] { done = true; });
        link.start();
        QElapsedTimer t;
        t.start();
        while (!link.is_connected() && t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        session.read_state();
        while (!done && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        link.stop();
        EXPECT_TRUE(done);
        const auto frames = parse_data(request).first;
        return {frames.begin(), frames.end()};
    }

    QTemporaryDir home;
};

TEST_F(CliTest, StatusNamesModelFirmwareSourceAndVolume)
{
    const CliRun r = run({"status"});
    EXPECT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    EXPECT_NE(r.out.find("Model: VANTA (8 outputs)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware: V1.1.5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Master volume: "), std::string::npos) << r.out;
    const CliRun j = run({"--json", "status"});
    EXPECT_EQ(j.code, cli::K_EXIT_DONE);
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["model"], "VANTA");
    EXPECT_EQ(doc["firmware"], "V1.1.5");
    EXPECT_TRUE(doc["masterVol"].is_number_float());
}

TEST_F(CliTest, SetSendsTheFramesThePageRequestEncodesTo)
{
    // Volume and mute travel in one frame: what the box reported fills in.
    const std::string request = "channel-2-Vol=-12.5&channel-2-Mute=1&srcSel=2";
    const CliRun r = run({"set", "channel-2-Vol=-12.5", "channel-2-Mute=1", "srcSel=2"});
    ASSERT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    const auto sent = parameter_frames();
    const sim::BoxState box = sim::box_state();
    EXPECT_EQ(sent, window_frames(request));
    EXPECT_EQ(box.live.channels[2].vol_code, 1000 - 125);
    EXPECT_EQ(box.live.channels[2].mute, 1);
    EXPECT_EQ(box.live.source, 2);
}

TEST_F(CliTest, MuteAloneKeepsTheVolumeTheBoxHas)
{
    const uint16_t before = sim::box_state().live.channels[3].vol_code;
    ASSERT_EQ(run({"set", "channel-3-Mute=1"}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(sim::box_state().live.channels[3].mute, 1);
    EXPECT_EQ(sim::box_state().live.channels[3].vol_code, before);
}

TEST_F(CliTest, DumpLoadDumpGivesTheSameDocument)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    const std::string a = read(file("a.json"));
    ASSERT_EQ(run({"set", "channel-0-Vol=-30.0", "channel-1-chname=Changed"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"dump", "--out", file("b.json")}).code, cli::K_EXIT_DONE);
    EXPECT_NE(read(file("b.json")), a);
    const CliRun load = run({"load", file("a.json")});
    ASSERT_EQ(load.code, cli::K_EXIT_DONE) << load.err;
    ASSERT_EQ(run({"dump", "--out", file("c.json")}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(read(file("c.json")), a);
    // Standard output holds the same file form.
    const CliRun out = run({"dump"});
    EXPECT_EQ(out.out, a + "\n");
}

TEST_F(CliTest, PresetsListRecallRename)
{
    const CliRun list = run({"preset", "list"});
    ASSERT_EQ(list.code, cli::K_EXIT_DONE) << list.err;
    EXPECT_NE(list.out.find("2.Music"), std::string::npos) << list.out;
    ASSERT_EQ(run({"preset", "rename", "2", "Bass & Sub"}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(sim::box_state().presets[1].name.find("Bass & Sub") != std::string::npos, true)
        << sim::box_state().presets[1].name;
    ASSERT_EQ(run({"preset", "recall", "3"}).code, cli::K_EXIT_DONE);
}

TEST_F(CliTest, EveryFailureHasItsExitCodeAMessageAndSendsNothing)
{
    write(file("bad.json"), "{\"context\": ");
    write(file("notes.txt"), "{}");
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{}, cli::K_EXIT_USAGE, "which command"},
        {{"frobnicate"}, cli::K_EXIT_USAGE, "unknown command"},
        {{"status", "extra"}, cli::K_EXIT_USAGE, "no arguments"},
        {{"dump", "--out"}, cli::K_EXIT_USAGE, "unexpected argument"},
        {{"set", "srcSel"}, cli::K_EXIT_USAGE, "KEY=VALUE"},
        {{"preset", "recall"}, cli::K_EXIT_USAGE, "preset recall N"},
        {{"load"}, cli::K_EXIT_USAGE, "which file"},
        {{"set", "noSuchKey=1"}, cli::K_EXIT_INVALID, "nothing was sent"},
        {{"set", "factoryReset=165"}, cli::K_EXIT_INVALID, "factory reset"},
        {{"preset", "recall", "7"}, cli::K_EXIT_INVALID, "1 to 6"},
        {{"load", file("bad.json")}, cli::K_EXIT_INVALID, "rror"},
        {{"load", file("missing.json")}, cli::K_EXIT_INVALID, ""},
        {{"load", file("notes.txt")}, cli::K_EXIT_INVALID, "not a JSON file"},
    };
    for (const Case& c : cases) {
        sim::clear_frame_log();
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args.join(' ').toStdString() << ": " << r.err;
        EXPECT_TRUE(sim::frames_written().empty()) << c.args.join(' ').toStdString();
    }
}

TEST_F(CliTest, NoBoxGivesItsOwnCode)
{
    sim::unplug();
    const CliRun r = run({"status"});
    EXPECT_EQ(r.code, cli::K_EXIT_NO_BOX);
    EXPECT_NE(r.err.find("no box found"), std::string::npos);
}

TEST_F(CliTest, ABoxHeldByAnotherProgramIsNamedAndLeftAlone)
{
    BoxLock other;  // the same file another program would hold
    QLockFile held(other.path());
    ASSERT_TRUE(held.tryLock(0));
    // A lock held by this process counts as held too (QLockFile is per object).
    const CliRun r = run({"status"});
    EXPECT_EQ(r.code, cli::K_EXIT_BOX_HELD);
    EXPECT_NE(r.err.find("in use by"), std::string::npos) << r.err;
    EXPECT_TRUE(sim::frames_written().empty());
    held.unlock();
    EXPECT_EQ(run({"status"}).code, cli::K_EXIT_DONE);
}

TEST_F(CliTest, BoxLostDuringALoadSaysHowMuchWasWritten)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    int bulk = 0;
    sim::set_write_observer([&bulk](const std::vector<uint8_t>& f) {
        if (!f.empty() && f[0] == K_CMD_BULK_LOAD && ++bulk == 5)
            sim::unplug();
    });
    const CliRun r = run({"load", file("a.json")});
    EXPECT_EQ(r.code, cli::K_EXIT_BOX_LOST) << r.err;
    EXPECT_NE(r.err.find("of 20 packets written"), std::string::npos) << r.err;
}

TEST_F(CliTest, DryRunChecksOnlyAndHelpListsTheExitCodes)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    sim::clear_frame_log();
    const CliRun r = run({"load", file("a.json"), "--dry-run"});
    EXPECT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    EXPECT_NE(r.out.find("valid"), std::string::npos);
    EXPECT_TRUE(sim::frames_written().empty());
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.code, cli::K_EXIT_DONE);
    for (const char* text : {"status", "dump [--out FILE]", "5  the box was lost", "6  another program"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace
