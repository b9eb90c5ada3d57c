// orvolo-cli through the open window, with the real page: a change made on
// the command line is pushed into the page at once, stands in the page's
// undo display under the command's name, and is undone with the window's
// own undo (the box read back).
#include <atomic>
#include <sstream>
#include <thread>

#include "cli.h"
#include "cli_client.h"
#include "cli_host.h"
#include "device_session.h"
#include "shell_fixture.h"
#include "undo_ab.h"

namespace {

class CliInWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        start_and_settle();
        window->set_polling(false);
        host = std::make_unique<CliHost>(window->device_session(), window->undo_and_ab());
        ASSERT_TRUE(host->listen(appdata.filePath(QStringLiteral("window.sock"))));
        calls.clear();
    }
    void TearDown() override
    {
        host.reset();
        ShellTest::TearDown();
    }

    int through_window(const std::vector<std::string>& args, std::string* err = nullptr)
    {
        std::atomic<bool> finished{false};
        std::optional<int> code;
        std::ostringstream out, errs;
        std::thread t([&] {
            code = cli::run_in_window(host->name(), args, out, errs, {}, 1000, [] { return false; });
            finished = true;
        });
        EXPECT_TRUE(wait_for([&] { return finished.load(); }, 30000));
        t.join();
        if (err)
            *err = errs.str();
        return code.value_or(-1);
    }

    std::unique_ptr<CliHost> host;
};

TEST_F(CliInWindowTest, ACommandLineChangeShowsInThePageAndIsUndoneByTheWindow)
{
    const uint16_t before = sim::box_state().live.channels[2].vol_code;
    std::string err;
    ASSERT_EQ(through_window({"out", "3", "volume", "-12.5"}, &err), cli::K_EXIT_DONE) << err;
    EXPECT_EQ(sim::box_state().live.channels[2].vol_code, 1000 - 125);

    // The page was given the new volume of OUT 3 (channel 2) ...
    ASSERT_TRUE(wait_for([&] { return !calls.filter(QStringLiteral("updateUI(")).isEmpty(); }, 5000));
    bool pushed = false;
    for (const QString& c : calls.filter(QStringLiteral("updateUI(")))
        pushed = pushed || c.contains(QStringLiteral("\"Vol\":-12.5"));
    EXPECT_TRUE(pushed) << calls.join(QLatin1Char('\n')).toStdString();
    // ... and its undo display names the command.
    UndoAb* undo = window->undo_and_ab();
    ASSERT_TRUE(wait_for([&] { return undo->history().can_undo(); }, 5000));
    EXPECT_EQ(undo->history().undo_label(), "orvolo-cli out 3 volume -12.5");
    EXPECT_TRUE(wait_for(
        [&] {
            return !calls.filter(QStringLiteral("showSafety(")).filter(QStringLiteral("orvolo-cli out 3 volume")).isEmpty();
        },
        5000));

    undo->undo();
    ASSERT_TRUE(wait_for([&] { return !undo->busy() && sim::box_state().live.channels[2].vol_code == before; }, 10000));
}

// The window program ends the running command when its window closes (the
// program's start wires the closing to this): a watch does not keep a
// closed program alive.
TEST_F(CliInWindowTest, ClosingTheWindowEndsAWatchRunningInIt)
{
    QTimer::singleShot(1500, host.get(), [this] { host->end_commands(); });
    std::string err;
    EXPECT_EQ(through_window({"meters", "--watch"}, &err), cli::K_EXIT_INTERRUPTED) << err;
    EXPECT_FALSE(host->busy());
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
