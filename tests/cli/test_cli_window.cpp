// orvolo-cli through the window program's local socket, against the
// simulated box: the same commands give the same frames, output and exit
// codes as without the window; their changes are undo steps of the window;
// a second start of the window brings the first forward; hostile clients
// are cut off with a log line and nothing else.
#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#include "box_control.h"
#include "cli.h"
#include "cli_client.h"
#include "cli_host.h"
#include "cli_wire.h"
#include "control_test_support.h"
#include "undo_ab.h"

namespace {

using Args = std::vector<std::string>;
using Frames = std::vector<std::vector<uint8_t>>;

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
    Frames frames;  // what reached the box, read requests left out
};

// The window's log lines (standard output) while it lives.
class LogCapture {
public:
    LogCapture() : saved_(std::cout.rdbuf(text_.rdbuf())) { }
    ~LogCapture() { std::cout.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

Frames parameter_frames()
{
    Frames out;
    for (const auto& f : sim::frames_written())
        if (!f.empty() && (f[0] < K_CMD_GLOBAL || f[0] > K_CMD_VERSION))
            out.push_back(f);
    return out;
}

// Runs `work` on a thread of its own while this thread runs the window's
// event loop (a client blocks; the window answers it here).
template <class Work> void beside_the_window(Work work, int timeout_ms = 60000)
{
    std::atomic<bool> finished{false};
    std::thread t([&] {
        work();
        finished = true;
    });
    EXPECT_TRUE(run_until([&] { return finished.load(); }, timeout_ms));
    t.join();
}

class CliThroughWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("APPDATA");
        saved_cwd = QDir::currentPath();
        QDir::setCurrent(home.path());
        sim::reset();
        mirror().reset_for_tests();
        sim::clear_frame_log();
    }
    void TearDown() override
    {
        host.reset();
        if (link)
            link->stop();
        control.reset();
        session.reset();
        link.reset();
        QDir::setCurrent(saved_cwd);
        sim::replug();
    }

    QString socket_name() const { return home.filePath(QStringLiteral("window.sock")); }

    // The window program's part: its session on the box, its undo, and the
    // socket; the box's whole state read as at the window's start.
    void start_window()
    {
        link = std::make_unique<HIDThread>(1240, 205);
        session = std::make_unique<DeviceSession>(link.get());
        control = std::make_unique<BoxControl>(session.get(), &person,
                                               std::filesystem::path(home.filePath("Orvolo").toStdString()));
        host = std::make_unique<CliHost>(session.get(), control->undo_ab());
        host->show_window = [this] { ++shown; };
        ASSERT_TRUE(host->listen(socket_name()));
        link->start();
        ASSERT_TRUE(run_until([&] { return session->is_connected(); }));
        session->read_state();
        ASSERT_TRUE(run_until([&] { return session->state_current(); }));
    }

    // `terminal`: standard input is a terminal a person answers on with
    // `input`.
    Ran alone(const Args& args, const std::string& input = {}, bool terminal = false)
    {
        sim::clear_frame_log();
        std::ostringstream out, err;
        std::istringstream in(input);
        cli::Io io;
        io.in = &in;
        io.terminal = terminal;
        Ran r;
        r.code = cli::run(args, out, err, io);
        r.out = out.str();
        r.err = err.str();
        r.frames = parameter_frames();
        return r;
    }

    Ran through_window(const Args& args, const std::string& input = {}, bool terminal = false)
    {
        sim::clear_frame_log();
        std::optional<int> code;
        std::ostringstream out, err;
        std::istringstream in(input);
        cli::Io io;
        io.in = &in;
        io.terminal = terminal;
        beside_the_window([&] { code = cli::run_in_window(socket_name(), args, out, err, io, 1000, [] { return false; }); });
        EXPECT_TRUE(code.has_value()) << "no window answered";
        Ran r;
        r.code = code.value_or(-1);
        r.out = out.str();
        r.err = err.str();
        r.frames = parameter_frames();
        return r;
    }

    QTemporaryDir home;
    QString saved_cwd;
    RecordingPerson person;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<BoxControl> control;
    std::unique_ptr<CliHost> host;
    int shown = 0;
};

TEST_F(CliThroughWindow, SameFramesOutputAndExitCodesAsWithoutTheWindow)
{
    const std::vector<Args> commands = {
        {"out", "3", "volume", "-12.5"},
        {"--json", "out", "2", "mute", "on"},
        {"master", "-20"},
        {"source", "optical"},
        {"out", "1", "eq", "1", "freq", "120", "gain", "-3", "q", "1.4"},
        {"set", "channel-1-chname=Front"},
        {"status"},
        {"--json", "status"},
        {"dump"},
        {"preset", "list"},
        {"preset", "rename", "3", "Night drive"},
        {"--json", "preset", "list"},
        {"backup", "list"},
        {"out", "9", "volume", "-3"},  // 4: the box has 8 outputs
        {"master", "-200"},  // 4
        {"preset", "save", "2"},  // 7: a question, and no --yes
        {"frob"},  // 2
        {"--version"},
    };
    std::vector<Ran> without;
    for (const Args& c : commands)
        without.push_back(alone(c));

    sim::reset();
    mirror().reset_for_tests();
    start_window();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Ran with = through_window(commands[i]);
        SCOPED_TRACE(commands[i].front() + (commands[i].size() > 1 ? " " + commands[i][1] : std::string()));
        EXPECT_EQ(with.code, without[i].code) << with.err;
        EXPECT_EQ(with.out, without[i].out);
        EXPECT_EQ(with.err, without[i].err);
        EXPECT_EQ(with.frames, without[i].frames);
    }
}

// A question is asked on the client's terminal and answered there, with
// the same words, answers and ends as without the window.
TEST_F(CliThroughWindow, QuestionsAreAnsweredOnTheClientsTerminal)
{
    struct Case {
        Args args;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {{"preset", "save", "2"}, "n\n"},
        {{"preset", "save", "2"}, "y\n"},
        {{"preset", "save", "3"}, ""},  // the terminal closes: No
        {{"backup", "prune", "--keep", "1"}, "y\n"},
    };
    std::vector<Ran> without;
    for (const Case& c : cases)
        without.push_back(alone(c.args, c.typed, true));

    // Both rounds start with no backups, and a backup's name carries the
    // time it was written.
    QDir(home.filePath(QStringLiteral("Orvolo/Backups"))).removeRecursively();
    const auto timeless = [](const std::string& text) {
        return QString::fromStdString(text)
            .replace(QRegularExpression(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}")), QStringLiteral("TIME"))
            .toStdString();
    };
    sim::reset();
    mirror().reset_for_tests();
    start_window();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args[1] + " answered '" + cases[i].typed + "'");
        const Ran with = through_window(cases[i].args, cases[i].typed, true);
        EXPECT_EQ(with.code, without[i].code) << with.err;
        EXPECT_EQ(timeless(with.out), timeless(without[i].out));
        EXPECT_EQ(with.err, without[i].err);
        EXPECT_EQ(with.frames, without[i].frames);
    }
    EXPECT_EQ(without[1].code, cli::K_EXIT_DONE);
    EXPECT_EQ(without[0].code, cli::K_EXIT_NOT_CONFIRMED);
}

TEST_F(CliThroughWindow, ASetIsOneUndoStepNamedAfterTheCommand)
{
    start_window();
    const uint16_t before = sim::box_state().live.channels[2].vol_code;
    std::vector<BoxChange> changes;
    QObject::connect(session.get(), &DeviceSession::boxChanged, [&](const BoxChange& c) { changes.push_back(c); });

    const Ran r = through_window({"out", "3", "volume", "-12.5"});
    ASSERT_EQ(r.code, cli::K_EXIT_DONE) << r.err;
    EXPECT_EQ(sim::box_state().live.channels[2].vol_code, 1000 - 125);
    // The window pushes every change not made by its own page to the page.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().origin, Origin::CommandLine);
    EXPECT_EQ(changes.back().settings["context"]["channels"][2]["Vol"], -12.5);

    UndoAb* undo = control->undo_ab();
    ASSERT_TRUE(run_until([&] { return undo->history().can_undo(); }));
    EXPECT_EQ(undo->history().size(), 1u);
    EXPECT_EQ(undo->history().undo_label(), "orvolo-cli out 3 volume -12.5");
    undo->undo();
    ASSERT_TRUE(run_until([&] { return !undo->busy() && sim::box_state().live.channels[2].vol_code == before; }));
    EXPECT_EQ(session->config_document()["context"]["channels"][2]["Vol"], double(int(before) - 1000) / 10);
}

TEST_F(CliThroughWindow, ALoadTakesRelativeNamesFromTheClientAndIsUndoneByItsBackup)
{
    start_window();
    const uint16_t master_before = sim::box_state().live.master_vol_code;
    ASSERT_EQ(through_window({"dump", "--out", "before.json"}).code, cli::K_EXIT_DONE);
    ASSERT_TRUE(QFile::exists(home.filePath("before.json")));
    ASSERT_EQ(through_window({"master", "-30"}).code, cli::K_EXIT_DONE);
    ASSERT_NE(sim::box_state().live.master_vol_code, master_before);

    // `load -` sends standard input with the request.
    QFile f(home.filePath("before.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Ran load = through_window({"load", "-"}, f.readAll().toStdString());
    ASSERT_EQ(load.code, cli::K_EXIT_DONE) << load.err;
    EXPECT_NE(load.out.find("Backed up the box to "), std::string::npos) << load.out;
    EXPECT_EQ(sim::box_state().live.master_vol_code, master_before);

    UndoAb* undo = control->undo_ab();
    ASSERT_TRUE(run_until([&] { return undo->history().size() == 2; }));
    EXPECT_EQ(undo->history().undo_label(), "orvolo-cli load -");
    person.answers = {true};  // "restore the backup?"
    undo->undo();  // restores the backup written before the load
    EXPECT_EQ(person.asked.size(), 1u);
    ASSERT_TRUE(run_until([&] { return sim::box_state().live.master_vol_code != master_before; }, 20000));
}

TEST_F(CliThroughWindow, ASecondStartBringsTheFirstForward)
{
    start_window();
    bool answered = false;
    beside_the_window([&] { answered = cli::ask_window_to_show(socket_name()); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(shown, 1);
    // Without a window there is nobody to ask.
    beside_the_window([&] { answered = cli::ask_window_to_show(home.filePath("nobody.sock"), 200); });
    EXPECT_FALSE(answered);
}

TEST_F(CliThroughWindow, WithoutTheWindowNobodyAnswersAndNothingIsRead)
{
    std::ostringstream out, err;
    std::istringstream in("{}");
    cli::Io io;
    io.in = &in;
    EXPECT_FALSE(cli::run_in_window(socket_name(), {"load", "-"}, out, err, io, 200, [] { return false; }));
    EXPECT_EQ(in.tellg(), 0);
}

TEST(CliWire, ARequestComesBackAsItWasSent)
{
    cli_wire::Request r;
    r.terminal = true;
    r.has_stdin = true;
    r.cwd = "/home/someone/m\xfcsic";  // not UTF-8: the bytes as they are
    r.args = {"load", "-", "", std::string("a\0b", 3)};
    r.stdin_bytes = std::string(70000, 'x');
    const QByteArray whole = cli_wire::encode_request(r);
    QByteArray buffer = whole + "rest";
    QByteArray message;
    ASSERT_EQ(cli_wire::take_message(buffer, cli_wire::K_REQUEST_MAX_BYTES, &message), 1);
    EXPECT_EQ(buffer, QByteArray("rest"));
    const auto back = cli_wire::decode_request(message, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_EQ(back->terminal, r.terminal);
    EXPECT_EQ(back->has_stdin, r.has_stdin);
    EXPECT_EQ(back->cwd, r.cwd);
    EXPECT_EQ(back->args, r.args);
    EXPECT_EQ(back->stdin_bytes, r.stdin_bytes);
}

TEST(CliWire, EveryCutAndEveryChangedByteIsReadSafely)
{
    cli_wire::Request r;
    r.cwd = "/tmp";
    r.args = {"out", "3", "volume", "-12.5"};
    const QByteArray message = cli_wire::encode_request(r).mid(4);
    for (int n = 0; n < message.size(); ++n)
        EXPECT_FALSE(cli_wire::decode_request(message.left(n), nullptr)) << "cut at " << n;
    for (int i = 0; i < message.size(); ++i)
        for (const char b : {'\0', '\x7f', '\xff'}) {
            QByteArray changed = message;
            changed[i] = b;
            QString why;
            const auto got = cli_wire::decode_request(changed, &why);
            EXPECT_TRUE(got || !why.isEmpty());
        }
    QByteArray waiting = cli_wire::encode_request(r).left(10);
    QByteArray out;
    EXPECT_EQ(cli_wire::take_message(waiting, cli_wire::K_REQUEST_MAX_BYTES, &out), 0);
}

// Bytes a client sends, and what the window's log says about them.
struct Hostile {
    const char* name;
    QByteArray bytes;
    const char* logged;
};

QByteArray length_and(const QByteArray& body)
{
    QByteArray out(4, '\0');
    const quint32 n = quint32(body.size());
    out[0] = char(n >> 24);
    out[1] = char(n >> 16);
    out[2] = char(n >> 8);
    out[3] = char(n);
    return out + body;
}

TEST_F(CliThroughWindow, GarbageAndOversizedRequestsAreCutOffWithALogLine)
{
    start_window();
    cli_wire::Request many;
    QByteArray too_many = cli_wire::encode_request(many);
    too_many[4 + 4 + 3 + 4] = char(0x7f);  // the argument count's top byte: some two billion
    const std::vector<Hostile> cases = {
        {"text", length_and("GET / HTTP/1.1\r\n\r\n"), "(not a request of orvolo-cli)"},
        {"too long", QByteArray("\xff\xff\xff\xff", 4) + QByteArray(1000, 'x'), "longer than"},
        {"another version", length_and(QByteArray("ORVC\x09\x01\x00", 7)), "another version"},
        {"too many arguments", too_many, "too many arguments"},
        {"cut short", cli_wire::encode_request(many).left(12) + QByteArray(1, '\0'), ""},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        LogCapture log;
        bool closed = false;
        beside_the_window([&] {
            QLocalSocket s;
            s.connectToServer(socket_name());
            ASSERT_TRUE(s.waitForConnected(2000));
            s.write(h.bytes);
            s.waitForBytesWritten(2000);
            // A cut-short request waits for the rest; the others are cut off.
            if (std::string(h.logged).empty()) {
                s.abort();
                closed = true;
                return;
            }
            while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(5000))
                EXPECT_EQ(s.readAll(), QByteArray());  // no answer
            closed = s.state() != QLocalSocket::ConnectedState;
        });
        EXPECT_TRUE(closed);
        EXPECT_NE(log.text().find(h.logged), std::string::npos) << log.text();
        EXPECT_FALSE(host->busy());
    }
    // The window goes on serving.
    EXPECT_EQ(through_window({"status"}).code, cli::K_EXIT_DONE);
}

TEST_F(CliThroughWindow, ClientsBeyondTheLimitAreCutOffAndTheOthersServed)
{
    start_window();
    LogCapture log;
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < CliHost::K_CLIENTS_MAX + 1; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(socket_name());
    }
    // Sixteen wait with nothing sent; the one beyond them is cut off.
    ASSERT_TRUE(run_until([&] { return log.text().find("more than 16 clients") != std::string::npos; }));
    ASSERT_TRUE(run_until([&] {
        int cut = 0;
        for (const auto& s : idle)
            cut += s->state() == QLocalSocket::UnconnectedState ? 1 : 0;
        return cut == 1;
    }));
    EXPECT_EQ(host->clients(), CliHost::K_CLIENTS_MAX);
    idle.clear();  // they leave; their places are free again
    ASSERT_TRUE(run_until([&] { return host->clients() == 0; }));
    const Ran next = through_window({"status"});
    EXPECT_EQ(next.code, cli::K_EXIT_DONE) << next.err;
}

TEST_F(CliThroughWindow, AClientLeavingMidCommandEndsItAndTheNextRuns)
{
    start_window();
    LogCapture log;
    cli_wire::Request watch;
    watch.args = {"meters", "--watch"};
    beside_the_window([&] {
        QLocalSocket s;
        s.connectToServer(socket_name());
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(cli_wire::encode_request(watch));
        // Leaves once the first meter reading has come.
        QByteArray got;
        while (!got.contains("OUT 1") && s.waitForReadyRead(5000))
            got += s.readAll();
        EXPECT_TRUE(got.contains("OUT 1"));
        s.abort();
    });
    ASSERT_TRUE(run_until([&] { return !host->busy(); }));
    EXPECT_NE(log.text().find("a client left during its command"), std::string::npos) << log.text();
    const Ran next = through_window({"master", "-25"});
    EXPECT_EQ(next.code, cli::K_EXIT_DONE) << next.err;
    EXPECT_EQ(sim::box_state().live.master_vol_code, 1000 - 250);
}

}  // namespace
