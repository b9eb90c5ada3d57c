// orvolo-cli against the simulated box, in process: exit codes, messages,
// what reaches the box, and a configuration that survives dump, load, dump.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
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
#include "parser.h"
#include "parser_html.h"
#include "program_info.h"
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
    // With standard input holding `input`; `terminal`: a person answers there.
    CliRun run_io(const std::vector<std::string>& args, const std::string& input, bool terminal)
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        cli::Io io;
        io.in = &in;
        io.terminal = terminal;
        const int code = cli::run(args, out, err, io);
        return {code, out.str(), err.str()};
    }
    // A dumped configuration with one change in its context.
    QString dumped_with(const char* name, const char* key, const nlohmann::ordered_json& value)
    {
        EXPECT_EQ(run({"dump", "--out", file(name)}).code, cli::K_EXIT_DONE);
        auto doc = nlohmann::ordered_json::parse(read(file(name)));
        doc["context"][key] = value;
        write(file(name), QByteArray::fromStdString(doc.dump(4)));
        sim::clear_frame_log();
        return file(name);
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
    EXPECT_NE(r.out.find("Source: Analog\n"), std::string::npos) << r.out;
    const CliRun j = run({"--json", "status"});
    EXPECT_EQ(j.code, cli::K_EXIT_DONE);
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["exit"], 0);
    EXPECT_EQ(doc["model"], "VANTA");
    EXPECT_EQ(doc["firmware"], "V1.1.5");
    EXPECT_EQ(doc["source"], "Analog");
    EXPECT_TRUE(doc["master_volume_db"].is_number_float());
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
    // Standard output holds the same file form, with the line ends of a pipe.
    std::string lf = a;
    for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
        lf.erase(at, 1);
    EXPECT_NE(a.find("\r\n"), std::string::npos);
    const CliRun out = run({"dump"});
    EXPECT_EQ(out.out, lf + "\n");
    EXPECT_EQ(run({"dump", "--out", "-"}).out, lf + "\n");
}

TEST_F(CliTest, PresetsListRecallRename)
{
    const CliRun list = run({"preset", "list"});
    ASSERT_EQ(list.code, cli::K_EXIT_DONE) << list.err;
    EXPECT_NE(list.out.find("2  Music\n"), std::string::npos) << list.out;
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
        {{"frobnicate"}, cli::K_EXIT_USAGE, "frobnicate"},
        {{"status", "extra"}, cli::K_EXIT_USAGE, "extra"},
        {{"status", "--jsn"}, cli::K_EXIT_USAGE, "--jsn"},
        {{"dump", "--out"}, cli::K_EXIT_USAGE, "--out"},
        {{"set", "srcSel"}, cli::K_EXIT_USAGE, "KEY=VALUE"},
        {{"preset", "recall"}, cli::K_EXIT_USAGE, "N is required"},
        {{"load"}, cli::K_EXIT_USAGE, "FILE is required"},
        {{"set", "noSuchKey=1"}, cli::K_EXIT_INVALID, "nothing was sent"},
        {{"set", "channel-2-Vol=-12.5", "noSuchKey=1"}, cli::K_EXIT_INVALID, "not a key the box knows"},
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

TEST_F(CliTest, ABoxThatCannotBeOpenedIsExplained)
{
    sim::deny_access(true);
    const CliRun r = run({"status"});
    sim::deny_access(false);
    EXPECT_EQ(r.code, cli::K_EXIT_NO_BOX);
    EXPECT_NE(r.err.find("cannot be opened (Failed to open a device with path"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("udev rule"), std::string::npos) << r.err;
}

TEST_F(CliTest, ABoxHeldByAnotherProgramIsNamedAndLeftAlone)
{
    // The same lock another program would hold (a lock is per opened file,
    // so one held in this process counts as held too).
    auto other = std::make_unique<BoxLock>();
    ASSERT_TRUE(other->take()) << other->message().toStdString();
    const CliRun r = run({"status"});
    EXPECT_EQ(r.code, cli::K_EXIT_BOX_HELD);
    EXPECT_NE(r.err.find("in use by"), std::string::npos) << r.err;
    EXPECT_TRUE(sim::frames_written().empty());
    other.reset();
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
    for (const char* text : {"status", "dump", "load", "keys", "out", "raw", "5    the box was lost",
                             "6    another program", "7    not confirmed", "130  interrupted", "backup", "Backups/",
                             "--no-backup", "--version", "--json", "--yes"})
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
    // Not confirmed (no terminal, no --yes): nothing happens.
    const CliRun asked = run({"backup", "restore", "1"});
    EXPECT_EQ(asked.code, cli::K_EXIT_NOT_CONFIRMED) << asked.err;
    EXPECT_NE(asked.err.find("--yes"), std::string::npos) << asked.err;
    EXPECT_TRUE(parameter_frames().empty());
    EXPECT_EQ(backups().size(), 1);
    const CliRun restore = run({"--yes", "backup", "restore", "1"});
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
    // Backups are ordered by when they were written: the good one first.
    write(backup_dir() + QLatin1Char('/') + name(1, "good"), QByteArray::fromStdString(good));
    for (int i = 0; i < int(std::size(cases)); ++i)
        write(backup_dir() + QLatin1Char('/') + name(10 + i, cases[i].reason), cases[i].bytes);
    write(backup_dir() + QStringLiteral("/notes.json"), QByteArray::fromStdString(good));  // foreign: never read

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
    const CliRun no = run({"backup", "prune", "--keep", "2"});
    EXPECT_EQ(no.code, cli::K_EXIT_NOT_CONFIRMED) << no.err;
    EXPECT_NE(no.err.find("Remove the 3 oldest backups of 5"), std::string::npos) << no.err;
    EXPECT_EQ(backups().size(), 6);
    const CliRun r = run({"backup", "prune", "--keep", "2", "--yes"});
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
        {{"backup"}, cli::K_EXIT_USAGE, "which action"},
        {{"backup", "frob"}, cli::K_EXIT_USAGE, "unknown action 'frob'"},
        {{"backup", "list", "x"}, cli::K_EXIT_USAGE, "x"},
        {{"backup", "restore"}, cli::K_EXIT_USAGE, "N is required"},
        {{"backup", "restore", "9"}, cli::K_EXIT_INVALID, "there is no backup '9'"},
        {{"backup", "restore", "-1"}, cli::K_EXIT_INVALID, "there is no backup"},
        {{"backup", "prune", "--keep", "0"}, cli::K_EXIT_INVALID, "at least 1"},
        {{"backup", "prune", "--keep"}, cli::K_EXIT_USAGE, "--keep"},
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
    const CliRun r = run({"backup", "restore", "1", "--yes"});
    EXPECT_EQ(r.code, cli::K_EXIT_BOX_LOST) << r.err;
    EXPECT_NE(r.err.find("of 20 packets written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds the box as it was"), std::string::npos) << r.err;
    // Both the restored backup and the one made before the restore stay.
    ASSERT_EQ(backups().size(), 2);
    EXPECT_TRUE(backups().filter(QStringLiteral("_restore.json")).size() == 1) << backups().join(' ').toStdString();
}

// --- the command forms in the page's words

// Each named form sends exactly the frames of its raw request (channels,
// bands and inputs counted from 0 there) through the simulated box.
TEST_F(CliTest, NamedCommandsSendTheFramesOfTheirRawRequest)
{
    struct Case {
        QStringList named;
        const char* raw;
    };
    const Case cases[] = {
        {{"out", "3", "volume", "-12.5"}, "channel-2-Vol=-12.5"},
        {{"out", "3", "volume", "-12.5dB"}, "channel-2-Vol=-12.5"},
        {{"out", "3", "mute", "on"}, "channel-2-Mute=1"},
        {{"out", "1", "phase", "180"}, "channel-0-Phase=1"},
        {{"out", "3", "eq", "1", "freq", "120", "gain", "-3", "q", "1.4"},
         "channel-2-band-0-freq=120&channel-2-band-0-gain=-3.0&channel-2-band-0-q=1.4"},
        {{"out", "3", "eq", "2", "type", "low-shelf", "off"}, "channel-2-band-1-filter=2&channel-2-band-1-enable=0"},
        {{"out", "3", "delay", "2.5ms"}, "channel-2-Delay=2.500"},
        {{"out", "5", "name", "Left Tweeter"}, "channel-4-chname=Left%20Tweeter"},
        {{"out", "2", "limiter", "on", "limiter", "threshold", "-6"}, "channel-1-limEnable=1&channel-1-th=-6.0"},
        {{"out", "2", "lowpass", "freq", "1.2k", "lowpass", "slope", "lr24"},
         "channel-1-bandlpfFreq=1200&channel-1-bandlpfRolloff=12"},
        {{"out", "6", "input", "2", "gain", "50"}, "channel-5-input-1-inputGain=50"},
        {{"out", "6", "eq", "off"}, "channel-5-bypassEQ=1"},
        {{"master", "-20"}, "masterVol=-20.0"},
        {{"master", "mute", "on"}, "masterMute=1"},
        {{"source", "optical"}, "srcSel=1"},
        {{"superbass", "on", "crossover", "80"}, "sBassEnable=1&sBassXovFreq=6"},
        {{"dynbass", "on"}, "dBassEnable=1"},
    };
    for (const Case& c : cases) {
        const std::string what = c.named.join(' ').toStdString();
        sim::reset();
        mirror().reset_for_tests();
        sim::clear_frame_log();
        const CliRun named = run(c.named);
        ASSERT_EQ(named.code, cli::K_EXIT_DONE) << what << ": " << named.err;
        const auto named_frames = parameter_frames();
        sim::reset();
        mirror().reset_for_tests();
        sim::clear_frame_log();
        const CliRun raw = run({"raw", c.raw});
        ASSERT_EQ(raw.code, cli::K_EXIT_DONE) << c.raw << ": " << raw.err;
        EXPECT_FALSE(named_frames.empty()) << what;
        EXPECT_EQ(named_frames, parameter_frames()) << what;
    }
    // What the box holds afterwards, for the example forms.
    sim::reset();
    mirror().reset_for_tests();
    ASSERT_EQ(run({"out", "3", "volume", "-12.5"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"out", "3", "eq", "1", "freq", "120", "gain", "-3", "q", "1.4"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"out", "3", "delay", "2.5ms"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"master", "-20"}).code, cli::K_EXIT_DONE);
    const CliRun source = run({"source", "optical"});
    ASSERT_EQ(source.code, cli::K_EXIT_DONE);
    EXPECT_EQ(source.out, "Source optical (1 frame)\n");
    const sim::BoxState box = sim::box_state();
    EXPECT_EQ(box.live.channels[2].vol_code, 1000 - 125);
    EXPECT_EQ(box.live.channels[2].bands[0].freq, 120);
    EXPECT_EQ(box.live.channels[2].bands[0].gain_code, 90);
    EXPECT_EQ(box.live.channels[2].bands[0].q_code, 14);
    EXPECT_EQ(box.live.channels[2].delay_us, 2500u);
    EXPECT_EQ(box.live.master_vol_code, 800);
    EXPECT_EQ(box.live.source, 1);
    EXPECT_EQ(run({"status"}).out.find("Source: Optical\n") != std::string::npos, true);
}

// A bad value, output, band or key is refused with the setting, the value
// and the range named, before the box is opened: nothing reaches it.
TEST_F(CliTest, BadValuesOutputsAndKeysAreRefusedWholeBeforeTheBoxIsOpened)
{
    struct Case {
        QStringList args;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {{"out", "3", "volume", "-500"}, {"volume", "-500", "-100.0 to 0.0 dB"}},
        {{"out", "3", "volume", "+30"}, {"volume", "+30", "-100.0 to 0.0 dB"}},
        {{"out", "3", "volume", "abc"}, {"volume", "'abc' is not a number"}},
        {{"out", "3", "volume", "3,5"}, {"volume", "decimal point"}},
        {{"out", "9", "volume", "-3"}, {"1 to 8", "'9'"}},
        {{"out", "0", "mute", "on"}, {"1 to 8"}},
        {{"out", "3", "mute", "maybe"}, {"mute", "on or off"}},
        {{"out", "3", "eq", "9", "freq", "100"}, {"bands", "1 to 8"}},
        {{"out", "3", "eq", "1", "freq", "50000"}, {"eq 1 freq", "50000", "10 to 20000 Hz"}},
        {{"out", "3", "eq", "1", "gain", "35"}, {"eq 1 gain", "35", "-12.0 to 12.0 dB"}},
        {{"out", "3", "eq", "1", "q", "0"}, {"eq 1 q", "0.1 to 20.0"}},
        {{"out", "3", "delay", "50ms"}, {"delay", "50ms", "0 to 10 ms"}},
        {{"out", "3", "input", "5", "gain", "10"}, {"inputs", "1 to 4"}},
        {{"out", "3", "frobnicate", "1"}, {"frobnicate", "not a setting"}},
        {{"out", "3", "name", "a\tb"}, {"name", "control character"}},
        {{"master", "-70"}, {"master", "-70", "-60.0 to 0.0 dB"}},
        {{"source", "coax"}, {"coax", "analog, optical, usb or bluetooth"}},
        {{"raw", "channel-2-Vol=-500"}, {"channel-2-Vol=-500", "-100.0 to 0.0 dB"}},
        {{"raw", "channel-2-Vol=+30"}, {"channel-2-Vol=+30", "-100.0 to 0.0 dB"}},
        {{"raw", "channel-2-band-3-gain=35"}, {"channel-2-band-3-gain=35", "-12.0 to 12.0 dB"}},
        {{"raw", "channel-2-band-3-freq=50000"}, {"50000", "10 to 20000 Hz"}},
        {{"raw", "srcSel=7"}, {"srcSel=7", "0 to 3"}},
        {{"raw", "channel-2-Vol=abc"}, {"channel-2-Vol=abc", "not a number"}},
        {{"raw", "channel-2-Vol=-12.5", "noSuchKey=1"}, {"'noSuchKey=1'", "not a key"}},
        {{"raw", "channel-2-foo=1"}, {"channel-2-foo=1", "not a key"}},
        {{"raw", "DelayUnit=1"}, {"DelayUnit=1", "yields nothing"}},
        {{"raw", "channel-2-Vol=-3&&srcSel=1"}, {"empty item"}},
        {{"raw", "channel-2-inputMeter=-30"}, {"yields nothing"}},
        {{"raw", "presetLoad=0"}, {"presetLoad=0", "1 to 6"}},
        {{"set", "presetLoad=255"}, {"presetLoad=255", "1 to 6"}},
        {{"raw", "channel-8-Vol=-3"}, {"0 to 7"}},
        {{"raw", "channel-0-Delay=500"}, {"0 to 10 ms"}},
        {{"raw", "channel-1-chname=undefined"}, {"yields nothing"}},
        {{"raw", "presetRename=3.A name far too long"}, {"at most 14"}},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        sim::clear_frame_log();
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, cli::K_EXIT_INVALID) << what << ": " << r.err;
        for (const char* text : c.says)
            EXPECT_NE(r.err.find(text), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << what << ": " << r.err;
        EXPECT_TRUE(sim::frames_written().empty()) << what;
        std::ostringstream out, err;
        EXPECT_EQ(cli::check_without_box(c.args, out, err), cli::K_EXIT_INVALID) << what;
    }
    EXPECT_TRUE(backups().empty());
}

// What depends on the box (its outputs, its delay unit) is refused once the
// box has been read, before anything is sent.
TEST_F(CliTest, OutputsTheModelDoesNotHaveAreRefusedOnBothModels)
{
    struct Case {
        int model;
        QStringList args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {2, {"out", "5", "volume", "-3"}, cli::K_EXIT_INVALID, "the ISTRA has 4 outputs (OUT 1 to OUT 4)"},
        {2, {"raw", "channel-4-Vol=-3"}, cli::K_EXIT_INVALID, "channel-4: the ISTRA has 4 outputs"},
        {2, {"out", "8", "eq", "1", "gain", "3"}, cli::K_EXIT_INVALID, "ISTRA has 4 outputs"},
        {2, {"out", "4", "volume", "-3"}, cli::K_EXIT_DONE, "OUT 4 volume -3.0 dB"},
        {1, {"out", "8", "volume", "-3"}, cli::K_EXIT_DONE, "OUT 8 volume -3.0 dB"},
        {1, {"out", "9", "volume", "-3"}, cli::K_EXIT_INVALID, "1 to 8"},
        {1, {"raw", "channel-0-Delay=50"}, cli::K_EXIT_INVALID, "0.000 to 10.000 ms"},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        sim::reset();
        sim::set_model(c.model);
        mirror().reset_for_tests();
        sim::clear_frame_log();
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
        EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << what << ": " << r.err << r.out;
        EXPECT_EQ(parameter_frames().empty(), c.code != cli::K_EXIT_DONE) << what;
    }
}

// Every command answers --json with one object per line: ok, exit, command,
// then its own members (docs/cli.md); errors too.
TEST_F(CliTest, JsonHasOneEnvelopeForEveryCommandAndError)
{
    // Presets: the number once, the name without it.  (In one process the
    // decoder skips a name of preset 6 it has decoded before.)
    const auto presets = nlohmann::json::parse(run({"--json", "preset", "list"}).out);
    ASSERT_GE(presets["presets"].size(), 5u) << presets.dump();
    EXPECT_EQ(presets["presets"][1], (nlohmann::json{{"number", 2}, {"name", "Music"}}));
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    struct Case {
        QStringList args;
        int code;
        const char* command;
        std::vector<const char*> members;
    };
    const Case cases[] = {
        {{"--json", "status"}, 0, "status", {"model", "outputs", "firmware", "source", "master_volume_db"}},
        {{"--json", "keys"}, 0, "keys", {"keys"}},
        {{"--json", "preset", "list"}, 0, "preset list", {"presets"}},
        {{"--json", "meters"}, 0, "meters", {"outputs", "inputs"}},
        {{"--json", "out", "3", "volume", "-3"}, 0, "out", {"request", "output", "settings", "frames"}},
        {{"--json", "raw", "srcSel=2"}, 0, "raw", {"request", "frames"}},
        {{"--json", "load", file("a.json"), "--dry-run"}, 0, "load", {"file", "changes", "diff"}},
        {{"--json", "dump"}, 0, "dump", {"document"}},
        {{"--json", "backup", "list"}, 0, "backup list", {"folder", "backups"}},
        {{"status", "--json"}, 0, "status", {"model"}},
        {{"--json", "out", "3", "volume", "-500"}, 4, "out", {"error"}},
        {{"--json", "raw", "noSuchKey=1"}, 4, "raw", {"error"}},
        {{"--json", "status", "extra"}, 2, "status", {"error"}},
        {{"--json", "frobnicate"}, 2, "", {"error"}},
        {{"--json", "--version"}, 0, "version", {"version"}},
        {{"--json", "help", "load"}, 0, "help", {"help"}},
    };
    for (const Case& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << what << ": " << r.out;
        const auto j = nlohmann::ordered_json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << what << ": " << r.out;
        auto it = j.begin();
        EXPECT_EQ(it.key(), "ok");
        EXPECT_EQ((++it).key(), "exit");
        EXPECT_EQ((++it).key(), "command");
        EXPECT_EQ(j["ok"], c.code == 0) << what;
        EXPECT_EQ(j["exit"], c.code) << what;
        EXPECT_EQ(j["command"], c.command) << what;
        for (const char* m : c.members)
            EXPECT_TRUE(j.contains(m)) << what << ": no " << m << " in " << r.out;
        if (c.code) {
            EXPECT_TRUE(j["error"].is_string()) << what;
        }
    }
    // Meters: one object per output, named as the page names them, in dB.
    const auto meters = nlohmann::json::parse(run({"--json", "meters"}).out);
    ASSERT_EQ(meters["outputs"].size(), 8u);
    EXPECT_EQ(meters["outputs"][2]["output"], 3);
    EXPECT_EQ(meters["outputs"][2]["name"], "OUT 3");
    EXPECT_TRUE(meters["outputs"][2]["level_db"].is_number());
    ASSERT_EQ(meters["inputs"].size(), 4u);
    EXPECT_FALSE(meters["outputs"][0].contains("input"));
    // Keys: every named form is listed with its raw key and range.
    const auto keys = nlohmann::json::parse(run({"--json", "keys"}).out);
    bool volume = false;
    for (const auto& k : keys["keys"])
        if (k["command"] == "out N volume VALUE") {
            volume = true;
            EXPECT_EQ(k["raw"], "channel-C-Vol");
            EXPECT_EQ(k["range"], "-100.0 to 0.0 dB");
            EXPECT_EQ(k["low"], -100.0);
        }
    EXPECT_TRUE(volume);
    const CliRun listed = run({"keys"});
    EXPECT_NE(listed.out.find("out N eq B freq VALUE"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("analog, optical, usb or bluetooth"), std::string::npos);
}

TEST_F(CliTest, VersionHelpDoubleDashAndStandardStreams)
{
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("orvolo-cli ") + program_info::K_VERSION + "\n");
    // Help on one command, asked either way.
    for (const QStringList& cmd : {QStringList{"load"}, QStringList{"preset", "save"}, QStringList{"out"}}) {
        const CliRun a = run(QStringList{"help"} + cmd);
        const CliRun b = run(cmd + QStringList{"--help"});
        EXPECT_EQ(a.code, 0);
        EXPECT_EQ(b.code, 0);
        EXPECT_EQ(a.out, b.out) << cmd.join(' ').toStdString();
        EXPECT_NE(a.out.find(cmd.back().toStdString()), std::string::npos);
    }
    EXPECT_NE(run({"help", "load"}).out.find("--dry-run"), std::string::npos);
    EXPECT_EQ(run({"help", "frobnicate"}).code, cli::K_EXIT_USAGE);
    // --help belongs to the command it follows: nothing is renamed.
    const std::string before = sim::box_state().presets[2].name;
    sim::clear_frame_log();
    const CliRun help = run({"preset", "rename", "3", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("rename"), std::string::npos);
    EXPECT_TRUE(sim::frames_written().empty());
    EXPECT_EQ(sim::box_state().presets[2].name, before);
    // After -- nothing is an option.
    const CliRun dashes = run({"preset", "rename", "3", "--", "--json"});
    ASSERT_EQ(dashes.code, 0) << dashes.err;
    EXPECT_NE(sim::box_state().presets[2].name.find("--json"), std::string::npos) << sim::box_state().presets[2].name;
    EXPECT_EQ(dashes.out.find('{'), std::string::npos);
    // '-' is standard input for load.
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(run({"out", "1", "volume", "-30"}).code, cli::K_EXIT_DONE);
    const CliRun piped = run_io({"load", "-"}, read(file("a.json")), false);
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_NE(piped.out.find("Loaded standard input"), std::string::npos) << piped.out;
    ASSERT_EQ(run({"dump", "--out", file("b.json")}).code, cli::K_EXIT_DONE);
    EXPECT_EQ(read(file("b.json")), read(file("a.json")));
    EXPECT_EQ(run_io({"load", "-"}, "{\"context\": ", false).code, cli::K_EXIT_INVALID);
    // A file name that is not UTF-8 is the bytes it was given.
    const std::string odd = home.path().toStdString() + "/caf\xe9.json";
    std::filesystem::copy_file(file("a.json").toStdString(), std::filesystem::path(odd));
    const CliRun latin = run_io({"load", odd, "--dry-run"}, "", false);
    EXPECT_EQ(latin.code, 0) << latin.err;
}

TEST_F(CliTest, ControlCOnAWatchEndsWith130)
{
    cli::install_interrupt_handler();
    QTimer::singleShot(400, [] { std::raise(SIGINT); });
    const CliRun r = run({"meters", "--watch"});
    EXPECT_EQ(r.code, cli::K_EXIT_INTERRUPTED) << r.err;
    EXPECT_NE(r.out.find("OUT 1  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" dB\n"), std::string::npos) << r.out;
    std::signal(SIGINT, SIG_DFL);
    // The box is free again.
    EXPECT_EQ(run({"status"}).code, cli::K_EXIT_DONE);
}

// Saving over a preset, a file with warnings: asked on a terminal, --yes
// otherwise; a preset recall through raw is backed up like `preset recall`.
TEST_F(CliTest, OverwritesAskOrNeedYesAndRawGoesThroughTheSameChecks)
{
    auto preset_saves = [] {
        int n = 0;
        for (const auto& f : sim::frames_written())
            n += !f.empty() && f[0] == K_CMD_PRESET_SAVE;
        return n;
    };
    struct Case {
        std::vector<std::string> args;
        const char* input;
        bool terminal;
        int code;
    };
    const Case cases[] = {
        {{"preset", "save", "2"}, "", false, cli::K_EXIT_NOT_CONFIRMED},
        {{"preset", "save", "2"}, "n\n", true, cli::K_EXIT_NOT_CONFIRMED},
        {{"raw", "presetSave=2"}, "", false, cli::K_EXIT_NOT_CONFIRMED},
        {{"preset", "save", "2"}, "y\n", true, cli::K_EXIT_DONE},
        {{"preset", "save", "2", "--yes"}, "", false, cli::K_EXIT_DONE},
    };
    for (const Case& c : cases) {
        sim::clear_frame_log();
        const QStringList before = backups();
        const CliRun r = run_io(c.args, c.input, c.terminal);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE((r.out + r.err).find("Preset 2 \"Music\" is replaced"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(preset_saves(), c.code == cli::K_EXIT_DONE ? 1 : 0);
        // Stored over only once the old preset is kept: a backup of preset 2
        // (and the live settings it went back to).
        QStringList added = backups();
        for (const QString& b : before)
            added.removeAll(b);
        if (c.code != cli::K_EXIT_DONE) {
            EXPECT_TRUE(added.isEmpty());
            continue;
        }
        ASSERT_EQ(added.size(), 2) << added.join(' ').toStdString();
        const QString kept = added.filter(QStringLiteral("_preset-2-before-save")).value(0);
        ASSERT_FALSE(kept.isEmpty()) << added.join(' ').toStdString();
        const DocumentRead doc = read_document_file((backup_dir() + QLatin1Char('/') + kept).toStdString());
        ASSERT_TRUE(doc.ok()) << doc.error;
        ASSERT_EQ(doc.document["presets"].size(), 1u);
        EXPECT_EQ(doc.document["presets"][0]["index"], 2);
        EXPECT_EQ(doc.document["presets"][0]["name"], "Music");
    }
    // A recall through raw is backed up first.
    const int saved = backups().size();
    ASSERT_EQ(run({"raw", "presetLoad=3"}).code, cli::K_EXIT_DONE);
    ASSERT_EQ(backups().size(), saved + 1);
    EXPECT_TRUE(backups().filter(QStringLiteral("_preset-recall-3.json")).size() == 1) << backups().join(' ').toStdString();

    // A file with warnings (a master volume above the loudest the page
    // offers) is not loaded unasked.
    const QString loud = dumped_with("loud.json", "masterVol", 6.0);
    const CliRun no = run({"load", loud});
    EXPECT_EQ(no.code, cli::K_EXIT_NOT_CONFIRMED) << no.err;
    EXPECT_NE(no.err.find("warning: "), std::string::npos) << no.err;
    EXPECT_TRUE(parameter_frames().empty());
    EXPECT_EQ(backups().size(), saved + 1);
    const CliRun piped = run_io({"load", "-"}, read(loud), true);  // standard input is the file: no question
    EXPECT_EQ(piped.code, cli::K_EXIT_NOT_CONFIRMED) << piped.err;
    const CliRun yes = run({"load", loud, "--yes"});
    EXPECT_EQ(yes.code, cli::K_EXIT_DONE) << yes.err;
    EXPECT_EQ(backups().size(), saved + 2);

    // A file that cannot be packed is refused before any backup is written.
    const QString broken = dumped_with("broken.json", "dBassFreq", 1e9);
    const CliRun packed = run({"load", broken, "--yes"});
    EXPECT_EQ(packed.code, cli::K_EXIT_INVALID) << packed.err;
    EXPECT_NE(packed.err.find("dBassFreq"), std::string::npos) << packed.err;
    EXPECT_TRUE(sim::frames_written().empty());
    EXPECT_EQ(backups().size(), saved + 2);
}

// backup --presets asks first, keeps the six presets with their names and
// the live settings, and `backup restore` puts them all back.
TEST_F(CliTest, BackupWithPresetsKeepsEveryPresetAndRestoreBringsThemBack)
{
    const CliRun unasked = run({"backup", "--presets"});
    EXPECT_EQ(unasked.code, cli::K_EXIT_NOT_CONFIRMED) << unasked.err;
    EXPECT_NE(unasked.err.find("sound changes"), std::string::npos) << unasked.err;
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_EQ(run({"backup"}).code, cli::K_EXIT_USAGE);

    // Each command line is a process of its own: no preset name seen before.
    clear_preset_name_cache_for_tests();
    const sim::BoxState before = sim::box_state();
    const CliRun made = run({"--json", "backup", "--presets", "--yes"});
    ASSERT_EQ(made.code, cli::K_EXIT_DONE) << made.err;
    const auto payload = nlohmann::ordered_json::parse(made.out);
    std::printf("[ timing ] backup --presets with the simulator: %.0f ms\n", payload["ms"].get<double>());
    const DocumentRead doc = read_document_file(payload["backup"].get<std::string>());
    ASSERT_TRUE(doc.ok()) << doc.error;
    ASSERT_EQ(doc.document["presets"].size(), 6u);
    EXPECT_EQ(doc.document["presets"][4]["name"], "Party");
    EXPECT_TRUE(sim::box_state().live == before.live);

    // Everything gone, then put back.
    sim::set_box_state(sim::factory_state(before.model_id, before.version));
    const CliRun restored = run({"backup", "restore", "1", "--yes"});
    ASSERT_EQ(restored.code, cli::K_EXIT_DONE) << restored.err;
    EXPECT_NE(restored.out.find("6 presets and the live settings"), std::string::npos) << restored.out;
    const sim::BoxState after = sim::box_state();
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(after.presets[p].name, before.presets[p].name);
        EXPECT_TRUE(after.presets[p].settings == before.presets[p].settings) << "preset " << p + 1;
    }
    EXPECT_TRUE(after.live == before.live);
}

// out N eq import FILE reads the window's EQ files and filter lists, lists
// what the box cannot hold, shows the change with --dry-run, and backs the
// box up before it sends.
TEST_F(CliTest, EqImportReadsFilterListsAndTheProgramsOwnFiles)
{
    write(file("room.txt"), "Filter Settings file\r\n"
                            "Preamp: -3.0 dB\r\n"
                            "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00\r\n"
                            "Filter  2: ON  LS       Fc   80.0 Hz  Gain   3.0 dB\r\n"
                            "Filter  3: ON  AP       Fc  500.0 Hz\r\n"
                            "Filter  4: OFF PK       Fc 1000.0 Hz  Gain   2.0 dB  Q  1.00\r\n");
    write(file("comma.txt"), "Filter  1: ON  PK       Fc   125,0 Hz  Gain  -2,5 dB  Q  1,50\n");
    write(file("own.json"),
          R"({"context":{"version":"0.01","channels":[{"id":2,"band":[{"gain":-2.0,"freq":250,"q":1.0,"filter":0,"enable":1}]}]}})");
    write(file("broken.json"), R"({"context":{"channels":[)");
    write(file("empty.txt"), "just words\n");
    struct Case {
        QStringList args;
        int code;
        const char* says;  // in the output or the error
        int band0_freq;  // OUT 3 band 1 on the box afterwards; 0: unchanged
        bool backup;
    };
    const Case cases[] = {
        {{"out", "3", "eq", "import", file("room.txt"), "--dry-run"}, cli::K_EXIT_DONE, "Nothing was sent", 0, false},
        {{"out", "3", "eq", "import", file("room.txt")}, cli::K_EXIT_DONE, "all-pass", 63, true},
        {{"out", "3", "eq", "import", file("comma.txt")}, cli::K_EXIT_DONE, "Imported 1 band", 125, true},
        {{"out", "3", "eq", "import", file("own.json")}, cli::K_EXIT_DONE, "Imported 1 band", 250, true},
        {{"out", "3", "eq", "import", file("broken.json")}, cli::K_EXIT_INVALID, "nothing was sent", 0, false},
        {{"out", "3", "eq", "import", file("empty.txt")}, cli::K_EXIT_INVALID, "nothing was sent", 0, false},
        {{"out", "9", "eq", "import", file("room.txt")}, cli::K_EXIT_INVALID, "1 to 8", 0, false},
        {{"out", "3", "eq", "import", file("nowhere.txt")}, cli::K_EXIT_INVALID, "nothing was sent", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        sim::clear_frame_log();
        const uint16_t freq_before = sim::box_state().live.channels[2].bands[0].freq;
        const int backups_before = backups().size();
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        const sim::Channel ch = sim::box_state().live.channels[2];
        if (c.band0_freq) {
            EXPECT_EQ(ch.bands[0].freq, c.band0_freq);
            EXPECT_EQ(ch.bands[0].enable, 1);
        } else {
            EXPECT_EQ(ch.bands[0].freq, freq_before);
            EXPECT_TRUE(parameter_frames().empty());
        }
        EXPECT_EQ(backups().size(), backups_before + (c.backup ? 1 : 0));
    }
    // A filter list replaces the whole EQ: the bands after its filters are off.
    ASSERT_EQ(run({"out", "3", "eq", "import", file("room.txt")}).code, cli::K_EXIT_DONE);
    const sim::Channel ch = sim::box_state().live.channels[2];
    EXPECT_EQ(ch.bands[1].freq, 80);
    for (int b = 2; b < 8; ++b)
        EXPECT_EQ(ch.bands[b].enable, 0) << "band " << b + 1;
}

TEST_F(CliTest, NamesFromOutsideArePrintedWithControlCharactersEscaped)
{
    ASSERT_EQ(run({"dump", "--out", file("a.json")}).code, cli::K_EXIT_DONE);
    ASSERT_TRUE(QDir().mkpath(backup_dir()));
    write(backup_dir() + QStringLiteral("/2026-12-15_210000_evil\n  9  2030-01-01 fake.json"),
          QByteArray::fromStdString(read(file("a.json"))));
    const CliRun list = run({"backup", "list"});
    ASSERT_EQ(list.code, cli::K_EXIT_DONE) << list.err;
    EXPECT_EQ(list.out.find("\n  9  2030"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("evil\\n  9"), std::string::npos) << list.out;
}

}  // namespace
