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

#include "backup_store.h"
#include "document.h"
#include "document_compare.h"
#include "document_file.h"
#include "box_backups.h"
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
    QString backup_dir() const { return home.filePath(QStringLiteral("Orvolo/Backups")); }
    // Two configuration files that set the box alike.
    static bool same_settings(const QString& a, const QString& b)
    {
        const DocumentRead x = read_document_file(a.toStdString());
        const DocumentRead y = read_document_file(b.toStdString());
        EXPECT_TRUE(x.ok()) << x.error;
        EXPECT_TRUE(y.ok()) << y.error;
        const DocumentDiff diff = compare_documents(x.document, y.document);
        for (const std::string& line : describe_diff(diff, 10))
            ADD_FAILURE() << line;
        return diff.ok && diff.empty();
    }
    // The backup files, newest name first.
    QStringList backups() const
    {
        QStringList names = QDir(backup_dir()).entryList(QDir::Files, QDir::Name | QDir::Reversed);
        return names;
    }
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
        {{"set", "channel-2-Vol=-12.5", "noSuchKey=1"}, cli::K_EXIT_INVALID, "does not know ('noSuchKey=1')"},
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
        // Checked without the box, the same lines fail alike.
        std::ostringstream out, err;
        EXPECT_EQ(cli::check_without_box(c.args, out, err), c.code) << c.args.join(' ').toStdString();
    }
}

TEST_F(CliTest, ALongRequestIsQuotedWholeCharactersAndJsonOutputStaysValid)
{
    // Byte 200 of the request falls inside a two-byte character.
    const QString request =
        QStringLiteral("noSuchKey=") + QString(189, QLatin1Char('a')) + QStringLiteral("\u00e9\u00e9\u00e9");
    for (const bool json : {false, true}) {
        QStringList args{"set", request};
        if (json)
            args.prepend(QStringLiteral("--json"));
        const CliRun r = run(args);
        EXPECT_EQ(r.code, cli::K_EXIT_INVALID);
        EXPECT_TRUE(QString::fromStdString(r.err).contains(QString(189, QLatin1Char('a')) + QStringLiteral("...")))
            << r.err;
        EXPECT_EQ(QString::fromStdString(r.err).toStdString(), r.err) << "not valid UTF-8";
        if (json) {
            const nlohmann::ordered_json line = nlohmann::ordered_json::parse(r.out, nullptr, false);
            ASSERT_TRUE(line.is_object()) << r.out;
            EXPECT_EQ(line["exit"], cli::K_EXIT_INVALID);
        }
    }
    EXPECT_TRUE(sim::frames_written().empty());
}

TEST_F(CliTest, CheckingWithoutTheBoxEndsWhereTheBoxWouldBeOpened)
{
    ASSERT_EQ(run({"dump", "--out", file("box.json")}).code, cli::K_EXIT_DONE);
    sim::clear_frame_log();
    const QStringList lines[] = {{"status"},
                                 {"set", "channel-2-Vol=-12.5"},
                                 {"load", file("box.json"), "--dry-run"},
                                 {"load", file("box.json")},
                                 {"preset", "recall", "2"},
                                 {"meters", "--watch"}};
    for (const QStringList& args : lines) {
        std::ostringstream out, err;
        EXPECT_EQ(cli::check_without_box(args, out, err), cli::K_EXIT_NO_BOX) << args.join(' ').toStdString();
        EXPECT_NE(err.str().find("no box"), std::string::npos) << err.str();
    }
    EXPECT_TRUE(sim::frames_written().empty());
    EXPECT_TRUE(backups().isEmpty());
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
    // The box is read for the comparison; no setting goes to it.
    EXPECT_TRUE(parameter_frames().empty());
    EXPECT_TRUE(backups().empty());
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.code, cli::K_EXIT_DONE);
    for (const char* text : {"status", "dump [--out FILE]", "5  the box was lost", "6  another program", "backup list",
                             "backup restore N", "backup prune", "Backups/", "--no-backup"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST_F(CliTest, LoadBacksUpTheBoxFirstAndRestoreBringsItBack)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"set", "channel-0-Vol=-30.0", "channel-1-chname=Changed"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"dump", "--out", file("b.json")}).code, cli::K_EXIT_DONE);
    const std::string b = read(file("b.json"));
    ASSERT_TRUE(backups().empty());

    const CliRun load = run({"load", file("a.json")});
    ASSERT_EQ(load.code, cli::K_EXIT_DONE) << load.err;
    ASSERT_EQ(backups().size(), 1);
    EXPECT_TRUE(backups()[0].endsWith(QStringLiteral("_load-a.json"))) << backups()[0].toStdString();
    EXPECT_NE(load.out.find("Backed up the box to"), std::string::npos) << load.out;
    // The backup is the box before the load, a file "Load file…" opens.
    EXPECT_TRUE(same_settings(backup_dir() + QLatin1Char('/') + backups()[0], file("b.json")));

    const CliRun list = run({"backup", "list"});
    ASSERT_EQ(list.code, cli::K_EXIT_DONE) << list.err;
    EXPECT_NE(list.out.find("  1  "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("load-a"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("OUT 1: volume"), std::string::npos) << list.out;
    const auto listed = nlohmann::json::parse(run({"--json", "backup", "list"}).out);
    ASSERT_EQ(listed["backups"].size(), 1u);
    EXPECT_EQ(listed["backups"][0]["reason"], "load-a");
    EXPECT_TRUE(listed["box"].get<bool>());
    // Channels 1 and 2 are one group on this box: the volume is set for both.
    EXPECT_EQ(listed["backups"][0]["changes"], 3);

    sim::clear_frame_log();
    const CliRun restore = run({"backup", "restore", "1"});
    ASSERT_EQ(restore.code, cli::K_EXIT_DONE) << restore.err;
    // One bulk transfer and nothing else reaches the box's settings.
    const auto sent = parameter_frames();
    EXPECT_EQ(sent.size(), 20u);
    for (const auto& f : sent)
        EXPECT_EQ(f[0], K_CMD_BULK_LOAD);
    ASSERT_EQ(backups().size(), 2);  // the restore backed the box up too
    EXPECT_TRUE(same_settings(backup_dir() + QLatin1Char('/') + backups()[0], file("a.json")))
        << backups()[0].toStdString();
    ASSERT_EQ(run({"dump", "--out", file("c.json")}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(read(file("c.json")), b);
}

TEST_F(CliTest, DryRunListsWhatWouldChangeAndSendsNoSetting)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"set", "channel-2-Vol=-20.0"}).code, cli::K_EXIT_DONE);
    sim::clear_frame_log();
    const CliRun r = run({"load", file("a.json"), "--dry-run"});
    ASSERT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    // Channels 3 and 4 are one group on this box: the volume was set for both.
    EXPECT_NE(r.out.find(
                  "2 settings would change:\n  OUT 3: volume -20.0 dB → -6.0 dB\n  OUT 4: volume -20.0 dB → -6.0 dB\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Nothing was sent."), std::string::npos) << r.out;
    const auto j = nlohmann::json::parse(run({"--json", "load", file("a.json"), "--dry-run"}).out);
    EXPECT_EQ(j["changes"], 2);
    EXPECT_EQ(j["diff"][0]["channel"], "OUT 3");
    EXPECT_EQ(j["diff"][0]["from"], -20.0);
    EXPECT_EQ(j["diff"][0]["key"], "Vol");
    EXPECT_EQ(j["diff"][0]["index"], -1);
    EXPECT_TRUE(parameter_frames().empty());
    EXPECT_TRUE(backups().empty());
    // Without a box nothing can be compared: its own exit code.
    sim::unplug();
    EXPECT_EQ(run({"load", file("a.json"), "--dry-run"}).code, cli::K_EXIT_NO_BOX);
}

TEST_F(CliTest, AFailingBackupStopsTheLoadAndSendsNothing)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    // A file where the folder should be: the backup cannot be written (a
    // read-only folder does not stop root).
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Orvolo"))));
    write(backup_dir(), "not a folder");
    sim::clear_frame_log();
    const CliRun r = run({"load", file("a.json")});
    EXPECT_EQ(r.code, cli::K_EXIT_INVALID);
    EXPECT_NE(r.err.find("The backup was not made"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--no-backup"), std::string::npos) << r.err;
    EXPECT_TRUE(parameter_frames().empty());
    const CliRun anyway = run({"load", file("a.json"), "--no-backup"});
    EXPECT_EQ(anyway.code, cli::K_EXIT_DONE) << anyway.err;
    EXPECT_FALSE(parameter_frames().empty());
}

TEST_F(CliTest, BadBackupFilesAreListedUnreadableAndNeverLoaded)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_TRUE(QDir().mkpath(backup_dir()));
    const std::string good = read(file("a.json"));
    auto name = [](int minute, const char* reason) {
        BackupTime t;
        t.year = 2026, t.month = 12, t.day = 15, t.hour = 21, t.minute = minute, t.second = 0;
        return QString::fromStdString(backup_file_name(t, reason));
    };
    struct Case {
        const char* reason;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"garbage", QByteArray("\x00\xff\x13 not json", 14)},
        {"truncated", QByteArray::fromStdString(good.substr(0, good.size() / 2))},
        {"huge", QByteArray(int(K_FILE_MAX_BYTES) + 1, ' ')},
        {"nested", QByteArray(100000, '[')},
        {"not-a-configuration", QByteArray("{\"context\": [1, 2]}")},
    };
    for (int i = 0; i < int(std::size(cases)); ++i)
        write(backup_dir() + QLatin1Char('/') + name(10 + i, cases[i].reason), cases[i].bytes);
    write(backup_dir() + QStringLiteral("/notes.json"), QByteArray::fromStdString(good));  // foreign: never read
    write(backup_dir() + QLatin1Char('/') + name(1, "good"), QByteArray::fromStdString(good));

    const CliRun list = run({"backup", "list"});
    ASSERT_EQ(list.code, cli::K_EXIT_DONE) << list.err;
    const auto j = nlohmann::json::parse(run({"--json", "backup", "list"}).out);
    ASSERT_EQ(j["backups"].size(), std::size(cases) + 2u);
    // Newest first: the five bad ones, the good one, then the foreign file.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& item = j["backups"][i];
        EXPECT_FALSE(item["readable"].get<bool>()) << item.dump();
        EXPECT_FALSE(item["error"].get<std::string>().empty());
    }
    EXPECT_TRUE(j["backups"][std::size(cases)]["readable"].get<bool>());
    EXPECT_EQ(j["backups"].back()["file"], "notes.json");
    EXPECT_FALSE(j["backups"].back()["readable"].get<bool>());
    EXPECT_FALSE(j["backups"].back().contains("number"));
    EXPECT_NE(list.out.find("unreadable: "), std::string::npos) << list.out;

    for (int n = 1; n <= int(std::size(cases)); ++n) {
        sim::clear_frame_log();
        const CliRun r = run({"backup", "restore", QString::number(n)});
        EXPECT_EQ(r.code, cli::K_EXIT_INVALID) << n;
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
        EXPECT_TRUE(sim::frames_written().empty()) << n;
    }
    EXPECT_EQ(backups().size(), int(std::size(cases)) + 2);  // nothing written, nothing removed
}

TEST_F(CliTest, PruneKeepsTheNewestAndLeavesOtherFiles)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_TRUE(QDir().mkpath(backup_dir()));
    for (int minute = 0; minute < 5; ++minute) {
        BackupTime t;
        t.year = 2026, t.month = 12, t.day = 15, t.hour = 21, t.minute = minute, t.second = 0;
        write(backup_dir() + QLatin1Char('/') + QString::fromStdString(backup_file_name(t, "preset-recall-3")),
              QByteArray::fromStdString(read(file("a.json"))));
    }
    write(backup_dir() + QStringLiteral("/mine.txt"), "keep me");
    sim::clear_frame_log();
    const CliRun r = run({"backup", "prune", "--keep", "2"});
    ASSERT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    EXPECT_NE(r.out.find("Removed 3 backups; 2 kept"), std::string::npos) << r.out;
    EXPECT_EQ(
        backups(),
        (QStringList{"mine.txt", "2026-12-15_210400_preset-recall-3.json", "2026-12-15_210300_preset-recall-3.json"}));
    EXPECT_TRUE(sim::frames_written().empty());

    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{"backup"}, cli::K_EXIT_USAGE, "list, restore N"},
        {{"backup", "frob"}, cli::K_EXIT_USAGE, "unknown action"},
        {{"backup", "list", "x"}, cli::K_EXIT_USAGE, "no arguments"},
        {{"backup", "restore"}, cli::K_EXIT_USAGE, "backup restore N"},
        {{"backup", "restore", "9"}, cli::K_EXIT_INVALID, "there is no backup '9'"},
        {{"backup", "restore", "-1"}, cli::K_EXIT_INVALID, "there is no backup"},
        {{"backup", "prune", "--keep", "0"}, cli::K_EXIT_INVALID, "at least 1"},
        {{"backup", "prune", "--keep"}, cli::K_EXIT_USAGE, "prune [--keep N]"},
    };
    for (const Case& c : cases) {
        const CliRun bad = run(c.args);
        EXPECT_EQ(bad.code, c.code) << c.args.join(' ').toStdString() << ": " << bad.err;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << c.args.join(' ').toStdString() << ": " << bad.err;
    }
    EXPECT_TRUE(sim::frames_written().empty());
    EXPECT_EQ(backups().size(), 3);
}

// A backup is the box model: current after a whole read, still current (and
// holding the change) once a change has reached the box, never without a box.
TEST_F(CliTest, ABackupIsTheBoxModelWhileItIsCurrent)
{
    HIDThread link(1240, 205);
    DeviceSession session(&link);
    link.start();
    QElapsedTimer t;
    t.start();
    while (!link.is_connected() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(link.is_connected());
    EXPECT_FALSE(session.state_current());
    BoxBackups backups(&session, home.path().toStdString());
    EXPECT_FALSE(backups.snapshot().ok);  // not read yet

    ASSERT_TRUE(session.wait(session.read_state(), 5000).complete);
    const BoxBackups::Snapshot first = backups.snapshot();
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_TRUE(first.document["context"].contains("dBassEnable"));
    EXPECT_EQ(configuration_problem(first.document), "");

    const Job change = session.send_request("channel-5-Vol=-31.5", Origin::CommandLine);
    ASSERT_TRUE(session.wait(change, 5000).complete);
    EXPECT_TRUE(session.state_current());
    sim::clear_frame_log();
    const BoxBackups::Written w = backups.write("test");
    ASSERT_TRUE(w.ok) << w.error.toStdString();
    EXPECT_TRUE(sim::frames_written().empty());  // no read needed
    const DocumentRead back = read_document_file(w.path.toStdString());
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.document["context"]["channels"][5]["Vol"], -31.5);

    sim::unplug();
    t.restart();
    while (link.is_connected() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const BoxBackups::Written gone = backups.write("test");
    EXPECT_FALSE(gone.ok);
    EXPECT_TRUE(gone.error.startsWith(QStringLiteral("The backup was not made: the box is not connected")))
        << gone.error.toStdString();
    link.stop();
}

TEST_F(CliTest, APresetRecallIsBackedUpFirstAndABoxLostDuringARestoreKeepsTheBackups)
{
    const CliRun recall = run({"preset", "recall", "3"});
    ASSERT_EQ(recall.code, cli::K_EXIT_DONE) << recall.err;
    ASSERT_EQ(backups().size(), 1);
    EXPECT_TRUE(backups()[0].endsWith(QStringLiteral("_preset-recall-3.json"))) << backups()[0].toStdString();
    ASSERT_EQ(run({"preset", "recall", "2", "--no-backup"}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(backups().size(), 1);

    int bulk = 0;
    sim::set_write_observer([&bulk](const std::vector<uint8_t>& f) {
        if (!f.empty() && f[0] == K_CMD_BULK_LOAD && ++bulk == 5)
            sim::unplug();
    });
    const CliRun r = run({"backup", "restore", "1"});
    EXPECT_EQ(r.code, cli::K_EXIT_BOX_LOST) << r.err;
    EXPECT_NE(r.err.find("of 20 packets written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds the box as it was"), std::string::npos) << r.err;
    // Both the restored backup and the one made before the restore stay.
    ASSERT_EQ(backups().size(), 2);
    EXPECT_TRUE(backups().filter(QStringLiteral("_restore.json")).size() == 1) << backups().join(' ').toStdString();
}

}  // namespace
