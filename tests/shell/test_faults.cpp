// The cable pulled in the middle of each longer operation: a state read, a
// command sequence, a bulk transfer, a preset recall and an auto-EQ apply.
// Whatever was under way, the program must find the box again, read it
// again, leave no flag or timer behind, close its warning, and end with the
// page showing what the box holds.
#include <QFile>
#include <QMessageBox>
#include <QUrl>

#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

#include "box_state.h"
#include "commands.h"
#include "page_box_compare.h"
#include "queued_spy.h"
#include "shell_fixture.h"
#include "undo_ab.h"

namespace {

using ordered_json = nlohmann::ordered_json;

std::string band_document(int first_channel, int channels)
{
    ordered_json list = ordered_json::array();
    for (int c = first_channel; c < first_channel + channels; ++c) {
        ordered_json bands = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            bands.push_back(
                {{"id", b}, {"gain", -3.0 + b}, {"freq", 100 * (b + 1)}, {"q", 1.5}, {"filter", 0}, {"enable", 1}});
        list.push_back({{"id", c}, {"band", bands}});
    }
    ordered_json doc;
    doc["context"]["channels"] = list;
    return doc.dump();
}

struct Fault {
    const char* operation;
    uint8_t pulled_after_command;  // 0: any frame
    int pulled_after_count;  // the n-th such frame after the start
    std::function<void(MainWindow&, const QString& file)> start;
};

class FaultTest : public ShellTest {
protected:
    // Pulls the cable right after the n-th frame with the given command
    // reaches the box (from the link thread, as a real unplug would come).
    void pull_after(uint8_t command, int count)
    {
        seen = 0;
        sim::set_write_observer([this, command, count](const std::vector<uint8_t>& f) {
            if (pulled || f.empty() || (command && f[0] != command))
                return;
            if (++seen == count) {
                sim::unplug();
                pulled = true;
            }
        });
    }

    void TearDown() override
    {
        sim::set_write_observer({});
        ShellTest::TearDown();
    }

    QString settled_state() const
    {
        QStringList s;
        if (window->snapshot().ignore_handle_data)
            s << "ignore_handle_data";
        if (window->snapshot().preset_load_in_progress)
            s << "preset_load_in_progress";
        if (window->snapshot().wizard_applying)
            s << "wizard_applying";
        if (window->snapshot().autoeq_apply_active)
            s << "autoeq_apply_active";
        if (window->device_session()->sequence_running())
            s << "sequence running";
        if (window->device_session()->in_ignore_window())
            s << "ignore window";
        if (window->snapshot().read_scheduled)
            s << "preset load timer";
        if (!window->snapshot().polling)
            s << "poll stopped";
        if (window->snapshot().disconnect_warning_shown)
            s << "disconnect warning shown";
        if (window->disconnect_warning() && window->disconnect_warning()->isVisible())
            s << "warning box visible";
        if (!link->is_connected())
            s << "link down";
        if (link->queued_frames() > 0)
            s << "frames queued";
        return s.join(", ");
    }

    std::vector<std::string> page_against_box()
    {
        const QVariant v = page_eval(window->web_view(), "JSON.stringify(Orvolo.configDocument(Orvolo.app.state))");
        return compare_page_with_box(ordered_json::parse(v.toString().toStdString()), sim::box_state());
    }

    std::atomic<int> seen{0};
    std::atomic<bool> pulled{false};
};

std::string file_text()
{
    QRandomGenerator rng(5);
    return random_configuration(rng).dump(4);
}

const Fault K_FAULTS[] = {
    {"state read", 0, 5, [](MainWindow& w, const QString&) { w.send_initial_data(); }},
    {"sequence", K_CMD_PEQ_BAND, 10,
     [](MainWindow& w, const QString&) { w.receive_json_from_wiz(QString::fromStdString(band_document(1, 2))); }},
    {"bulk transfer", K_CMD_BULK_LOAD, 7, [](MainWindow& w, const QString&) { w.load_json_from_pc(); }},
    {"preset recall", K_CMD_PRESET_LOAD, 1,
     [](MainWindow& w, const QString&) {
         w.receive_json_from_wiz(R"({"context":{"version":"0.01","presetLoad":2}})");
     }},
    {"auto-EQ apply", K_CMD_PEQ_BAND, 3,
     [](MainWindow& w, const QString&) {
         w.handle_data(QStringLiteral("autoeq_apply=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(band_document(4, 1)))));
     }},
};

TEST_F(FaultTest, TheBoxPulledMidOperationIsFoundAndReadAgainWithNothingLeftHanging)
{
    start_and_settle();
    const QString file = appdata.filePath("config.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(file_text()));
    }
    hooks.file_dialog = [file](bool, const QString&) { return file; };
    update_hooks();
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    QueuedSpy reconnects(link.get(), &HIDThread::reconnected);

    for (const Fault& f : K_FAULTS) {
        SCOPED_TRACE(f.operation);
        pulled = false;
        pull_after(f.pulled_after_command, f.pulled_after_count);
        const int reads_before = reads.count(), reconnects_before = reconnects.count();
        f.start(*window, file);
        ASSERT_TRUE(wait_for([&] { return pulled.load(); }, 10000)) << "the operation never reached the wire";
        ASSERT_TRUE(wait_for([&] { return window->snapshot().disconnect_warning_shown; }, 5000)) << "the loss was not shown";
        pump(300);
        sim::replug();

        ASSERT_TRUE(wait_for([&] { return reconnects.count() > reconnects_before; }, 8000));
        EXPECT_TRUE(wait_for([&] { return reads.count() > reads_before; }, 8000)) << "no state read after the return";
        EXPECT_TRUE(wait_for([&] { return settled_state().isEmpty(); }, 30000)) << settled_state().toStdString();
        // Late replies of the read are still shown; give them a moment.
        std::vector<std::string> diff;
        wait_for([&] { return (diff = page_against_box()).empty(); }, 5000);
        for (const std::string& d : diff)
            ADD_FAILURE() << d;
        sim::set_write_observer({});
    }
    EXPECT_TRUE(QFile::exists(file)) << "the user's file must survive";
}

// The box lost in the middle of a file load: the notice says the file was
// not loaded, so the packets still queued must not reach the box once it is
// back (it would take the file after all).
// The queue is kept across a lost link: a box that comes back gets the rest
// of the load, the person is told how far it had got, and the page then
// shows what the box holds.
TEST_F(FaultTest, TheRestOfABulkTransferReachesTheBoxWhenItIsBack)
{
    start_and_settle();
    const QString file = appdata.filePath("config.json");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(file_text()));
    }
    hooks.file_dialog = [file](bool, const QString&) { return file; };
    update_hooks();
    QueuedSpy reconnects(link.get(), &HIDThread::reconnected);
    std::atomic<int> bulk_after_loss{0};
    sim::set_write_observer([this, &bulk_after_loss](const std::vector<uint8_t>& f) {
        if (f.empty() || f[0] != K_CMD_BULK_LOAD)
            return;
        if (pulled) {
            ++bulk_after_loss;
        } else if (++seen == 7) {
            sim::unplug();
            pulled = true;
        }
    });
    window->load_json_from_pc();
    ASSERT_TRUE(wait_for([&] { return pulled.load(); }, 10000));
    ASSERT_TRUE(wait_for([&] { return window->snapshot().disconnect_warning_shown; }, 5000));
    EXPECT_TRUE(wait_for(
        [&] {
            for (const QString& c : calls)
                if (c.contains(QStringLiteral("showNotice(")) && c.contains(QStringLiteral("was disconnected while loading")) &&
                    c.contains(QStringLiteral("The rest is sent when the box is back")))
                    return true;
            return false;
        },
        5000));
    pump(300);
    sim::replug();
    ASSERT_TRUE(wait_for([&] { return reconnects.count() > 0; }, 8000));
    EXPECT_TRUE(wait_for([&] { return settled_state().isEmpty(); }, 30000)) << settled_state().toStdString();
    EXPECT_GT(bulk_after_loss.load(), 0) << "the rest of the load never reached the box";
    std::vector<std::string> diff;
    wait_for([&] { return (diff = page_against_box()).empty(); }, 5000);
    for (const std::string& d : diff)
        ADD_FAILURE() << d;
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
