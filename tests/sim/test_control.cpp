// Steering the box from outside the process through the control file, and
// the frame log file.
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "sim_fixture.h"

namespace {

std::string temp_path(const char* stem)
{
    return ::testing::TempDir() + stem + std::to_string(::getpid());
}

std::vector<std::string> lines_of(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class SimControlFile : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        path = temp_path("orvolo-sim-control-");
        std::ofstream(path) << "unplug\n";  // history: not run again
        setenv("ORVOLO_SIM_CONTROL", path.c_str(), 1);
        restart();
        ASSERT_NE(dev, nullptr);
    }

    void TearDown() override
    {
        SimTest::TearDown();
        std::remove(path.c_str());
    }

    void append(const std::string& text) { std::ofstream(path, std::ios::app) << text; }

    std::string path;
};

}  // namespace

TEST_F(SimControlFile, LinesPresentAtStartAreNotRun)
{
    EXPECT_EQ(ask(long_request(170, 0)).size(), 64u);
    EXPECT_TRUE(sim::plugged());
}

TEST_F(SimControlFile, UnplugAndReplugReachTheLink)
{
    append("unplug\n");
    Bytes buf(64);
    EXPECT_EQ(hid_read_timeout(dev, buf.data(), 64, 0), -1);
    EXPECT_FALSE(sim::plugged());
    append("replug\n");
    hid_close(dev);
    dev = hid_open(0x04D8, 0x00CD, nullptr);  // opening also looks at the file
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(ask(long_request(170, 0)).size(), 64u);
}

TEST_F(SimControlFile, CommandsChangeTheBoxAndRunOnlyOnce)
{
    append("model 2\ngarbage 1\n");
    receive(0);  // the read picks the lines up
    EXPECT_EQ(sim::box_state().model_id, 2);
    const Bytes garbage = ask(long_request(170, 0));
    EXPECT_TRUE(garbage[0] < 170 || garbage[0] > 180);
    EXPECT_EQ(ask(long_request(170, 0))[1], 2) << "garbage 1 must not run twice";

    append("short 1 10\nparam-replies on 0\n");
    receive(0);
    EXPECT_EQ(ask(long_request(170, 0)).size(), 10u);
    const Bytes mute = frame({240, 240, 3, 1, 0x03, 0x20, 0, 202});
    send(mute);
    EXPECT_EQ(receive(), Bytes(mute.begin(), mute.begin() + 64));

    append("param-replies off\ndelay 60000\n");
    receive(0);
    send(long_request(170, 0));
    EXPECT_EQ(receive(0).size(), 0u);
    EXPECT_EQ(sim::pending_replies(), 1);

    append("reset\n");
    hid_close(dev);
    dev = hid_open(0x04D8, 0x00CD, nullptr);
    EXPECT_EQ(sim::box_state().model_id, 1);
    EXPECT_EQ(sim::pending_replies(), 0);
}

TEST_F(SimControlFile, AnUnfinishedLineWaitsForItsNewline)
{
    append("unpl");
    receive(0);
    EXPECT_TRUE(sim::plugged());
    append("ug\n");
    receive(0);
    EXPECT_FALSE(sim::plugged());
}

TEST(SimControlCommands, RecognisesCommandsAndRejectsTheRest)
{
    struct Case {
        const char* line;
        bool ok;
    };
    for (const Case& c : {Case{"delay 50", true}, Case{"short 2 10", true}, Case{"param-replies on 20", true},
                          Case{"param-replies off", true}, Case{"model 2", true}, Case{"# note", true}, Case{"", true},
                          Case{"bogus", false}, Case{"delay fast", false}, Case{"short 2", false},
                          Case{"param-replies maybe", false}, Case{"unplug now", false}}) {
        EXPECT_EQ(sim::run_control_command(c.line), c.ok) << c.line;
    }
    sim::reset();
}

TEST(SimFrameLog, EveryFrameIsOneHexLine)
{
    const std::string path = temp_path("orvolo-sim-frames-");
    std::remove(path.c_str());
    setenv("ORVOLO_SIM_LOG", path.c_str(), 1);
    sim::reset();
    hid_device* dev = hid_open(0x04D8, 0x00CD, nullptr);
    ASSERT_NE(dev, nullptr);
    Bytes req(65, 0);
    req[0] = req[1] = 170;
    req[64] = 205;
    hid_write(dev, req.data(), req.size());
    Bytes reply(64);
    ASSERT_EQ(hid_read_timeout(dev, reply.data(), 64, 1000), 64);
    hid_close(dev);
    unsetenv("ORVOLO_SIM_LOG");
    sim::reset();

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    std::string w = "W aa aa";
    for (int i = 2; i < 64; ++i)
        w += " 00";
    EXPECT_EQ(lines[0], w + " cd");
    EXPECT_EQ(lines[1].substr(0, 11), "R aa 01 00 ");
    EXPECT_EQ(lines[1].size(), 2 + 64 * 3 - 1);
    std::remove(path.c_str());
}
