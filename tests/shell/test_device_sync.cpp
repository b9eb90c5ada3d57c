// Keeping the page in step with the box: the state read, model switch,
// ignore window, late replies, unplug and replug.
#include <QMessageBox>

#include <nlohmann/json.hpp>

#include "box_state.h"
#include "commands.h"
#include "shell_fixture.h"

namespace {

using ordered_json = nlohmann::ordered_json;

class DeviceSyncTest : public ShellTest {
protected:
    // Documents the page received since record_page_updates().
    std::vector<ordered_json> page_updates()
    {
        std::vector<ordered_json> out;
        const QVariantList list = page_eval(window->web_view(), QStringLiteral("window.__updates")).toList();
        for (const QVariant& v : list)
            out.push_back(ordered_json::parse(v.toString().toStdString()));
        return out;
    }
};

TEST_F(DeviceSyncTest, AStateReadFillsThePageWithTheBoxsState)
{
    sim::BoxState box = sim::box_state();
    box.live.channels[3].vol_code = 1000 - 125;  // -12.5 dB
    box.live.channels[3].name = "Door L";
    box.live.source = 2;
    sim::set_box_state(box);

    start_and_settle();
    record_page_updates(window->web_view());
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 6000));

    // The mirror and the page both hold what the box reported.
    const ordered_json& ch3 = mirror().latest_ab_data["context"]["channels"][3];
    EXPECT_EQ(ch3["Vol"].get<double>(), -12.5);
    EXPECT_EQ(ch3["chname"].get<std::string>(), "Door L");
    EXPECT_EQ(mirror().latest_aa_data["context"]["srcSel"].get<int>(), 2);

    bool saw_global = false, saw_name = false, saw_version = false;
    for (const auto& doc : page_updates()) {
        const auto& ctx = doc["context"];
        saw_global |= ctx.contains("srcSel") && ctx["srcSel"] == 2;
        saw_version |= ctx.contains("deviceVersion");
        if (ctx.contains("channels") && ctx["channels"].size() == 8 && ctx["channels"][3].contains("chname"))
            saw_name |= ctx["channels"][3]["chname"] == "Door L";
    }
    EXPECT_TRUE(saw_global);
    EXPECT_TRUE(saw_name);
    EXPECT_TRUE(saw_version);
    EXPECT_TRUE(calls.contains(QStringLiteral("updateAllChannels();")));
    EXPECT_TRUE(calls.contains(QStringLiteral("hideLoadingMask();")));
}

TEST_F(DeviceSyncTest, AStateReadQueuesTheFortyTwoRequestsInTableOrder)
{
    start_and_settle();
    sim::clear_frame_log();
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return sim::frames_written().size() >= 42; }, 8000));
    const auto w = sim::frames_written();
    std::vector<std::pair<int, int>> expected{{170, 0}};
    for (int c = 0; c < 8; ++c)
        expected.push_back({171, c});
    for (int c = 0; c < 8; ++c) {
        expected.push_back({172, c});
        expected.push_back({173, c});
    }
    for (int p = 1; p <= 6; ++p)
        expected.push_back({177, p});
    expected.push_back({178, 1});
    for (int c = 0; c < 8; ++c)
        expected.push_back({179, c});
    expected.push_back({175, 0});
    expected.push_back({180, 0});
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(w[i][0], expected[i].first) << "frame " << i + 1;
        EXPECT_EQ(w[i][1], expected[i].first) << "frame " << i + 1;
        EXPECT_EQ(w[i][2], expected[i].second) << "frame " << i + 1;
        EXPECT_EQ(w[i][63], expected[i].second) << "frame " << i + 1;
        EXPECT_EQ(w[i][64], 205) << "frame " << i + 1;
    }
}

TEST_F(DeviceSyncTest, AModelTwoBoxSwitchesToItsPageAndReadsAgain)
{
    sim::set_model(2);
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    start_and_settle();
    ASSERT_TRUE(wait_for([&] { return window->snapshot().model == MainWindow::K_MODEL_ISTRA; }, 10000));
    EXPECT_TRUE(window->web_view()->url().toLocalFile().endsWith("WebPages2/index3.htm"));
    // The switch reads at once, and again when the page has loaded.
    ASSERT_TRUE(wait_for([&] { return reads.count() >= 3; }, 10000));
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 10000));
    // Later global replies with id 2 are decoded normally: the page stays.
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 10000));
    EXPECT_TRUE(window->web_view()->url().toLocalFile().endsWith("WebPages2/index3.htm"));
}

TEST_F(DeviceSyncTest, ASecondStateReadExtendsTheIgnoreWindow)
{
    start_and_settle();
    window->send_initial_data();
    pump(1000);
    window->send_initial_data();
    EXPECT_TRUE(window->snapshot().ignore_handle_data);
    // The first read's window would have ended 1.5 s after the second.
    pump(1700);
    EXPECT_TRUE(window->snapshot().ignore_handle_data);
    EXPECT_TRUE(window->device_session()->in_ignore_window());
}

// A state read asked for while a sequence runs would show the box half
// changed: it starts once the sequence's last frame is written, and the
// sequence loses nothing to it.
TEST_F(DeviceSyncTest, AStateReadAskedForMidSequenceWaitsForItsLastFrame)
{
    start_and_settle();
    sim::clear_frame_log();
    std::string doc = R"({"context":{"channels":[{"id":0,"band":[)";
    for (int b = 0; b < 10; ++b)
        doc += std::string(b ? "," : "") + R"({"enable":1,"freq":100,"gain":1.0,"q":1.0,"filter":0})";
    doc += "]}]}}";
    window->receive_json_from_wiz(QString::fromStdString(doc));
    pump(60);
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 8000));
    ASSERT_TRUE(wait_for([&] { return sim::frames_written().size() >= 10 + 42; }, 8000));
    const auto w = sim::frames_written();
    int band_frames = 0;
    std::size_t first_read = w.size(), last_band = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i][0] == K_CMD_PEQ_BAND) {
            ++band_frames;
            last_band = i;
        } else if (w[i][0] == 170 && first_read == w.size()) {
            first_read = i;
        }
    }
    EXPECT_GE(band_frames, 10);
    EXPECT_GT(first_read, last_band) << "the read started inside the sequence";
}

TEST_F(DeviceSyncTest, RepliesThatComeAfterTheIgnoreWindowAreStillPushed)
{
    start_and_settle();
    // The box answers each request 2 s late, so the last replies come after
    // the 2.5 s window.
    sim::set_reply_delay_ms(2000);
    record_page_updates(window->web_view());
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 6000));
    const int pushed_at_window_end = static_cast<int>(page_updates().size());
    ASSERT_TRUE(wait_for([&] { return static_cast<int>(page_updates().size()) >= 42; }, 8000));
    EXPECT_LT(pushed_at_window_end, 42);
    sim::set_reply_delay_ms(0);
}

TEST_F(DeviceSyncTest, UnplugShowsOneWarningAndReplugReadsTheBoxAgain)
{
    start_and_settle();
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return window->disconnect_warning() != nullptr; }, 3000));
    EXPECT_TRUE(calls.contains(QStringLiteral("fms_context.ovrc.value = 0;")));
    QMessageBox* box = window->disconnect_warning();
    EXPECT_EQ(box->windowTitle(), QString("Device Status"));
    EXPECT_EQ(box->text(), QString("Device Disconnect"));
    // A second report while the box is up raises the same box.
    window->show_device_disconnect_warning();
    EXPECT_EQ(window->disconnect_warning(), box);

    sim::replug();
    ASSERT_TRUE(wait_for([&] { return reads.count() == 1; }, 5000));
    EXPECT_TRUE(window->disconnect_warning() == nullptr);
    EXPECT_FALSE(window->snapshot().disconnect_warning_shown);
    EXPECT_TRUE(calls.contains(QStringLiteral("fms_context.ovrc.value = 1;")));
    EXPECT_EQ(page_eval(window->web_view(), QStringLiteral("fms_context.ovrc.value")).toInt(), 1);

    // A later loss shows a new box.
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return window->disconnect_warning() != nullptr; }, 3000));
}

TEST_F(DeviceSyncTest, ErrorsWhileTheWizardAppliesLeaveTheIndicatorAlone)
{
    start_and_settle();
    calls.clear();
    window->handle_wizard_started();
    window->update_ui(QStringLiteral("Ercode:Device disconnected: gone"));
    EXPECT_FALSE(calls.contains(QStringLiteral("fms_context.ovrc.value = 0;")));
    window->handle_wizard_complete();
    window->update_ui(QStringLiteral("Ercode: Failed to open device: gone"));
    EXPECT_TRUE(calls.contains(QStringLiteral("fms_context.ovrc.value = 0;")));
}

TEST_F(DeviceSyncTest, AnUnknownModelIdChangesNoPageAndIsDecoded)
{
    start_and_settle();
    calls.clear();
    QString text = QStringLiteral("[170, 7, 0, 1, 3, 232");
    for (int i = 6; i < 64; ++i)
        text += QStringLiteral(", 0");
    text += QLatin1Char(']');
    window->update_ui(text);
    EXPECT_EQ(window->snapshot().model, MainWindow::K_MODEL_VANTA);
    EXPECT_EQ(count_calls(QStringLiteral("updateUI(")), 1);
}

TEST_F(DeviceSyncTest, BadFrameTextsAreIgnored)
{
    start_and_settle();
    calls.clear();
    for (const char* text : {"", "[]", "[abc]", "[999, 1]", "[171, 2]", "[,,,]"})
        window->update_ui(QString::fromLatin1(text));
    EXPECT_EQ(count_calls(QStringLiteral("updateUI(")), 0);
}

TEST_F(DeviceSyncTest, VersionReplyCallsSetFwVersionOnlyIfThePageHasIt)
{
    start_and_settle();
    calls.clear();
    QString text = QStringLiteral("[180, 8, 86, 39, 49, 46, 50, 92, 120, 0");  // V'1.2\x
    for (int i = 10; i < 64; ++i)
        text += QStringLiteral(", 0");
    text += QLatin1Char(']');
    window->update_ui(text);
    EXPECT_TRUE(
        calls.contains(QStringLiteral("if (typeof setFwVersion === 'function') setFwVersion('V\\'1.2\\\\x');")));
}

}  // namespace

TEST_F(DeviceSyncTest, AQuietBoxsUnchangedMetersAreNotPushedAgain)
{
    sim::set_signal(false);
    start_and_settle();
    auto meter_pushes = [&] {
        int n = 0;
        for (const QString& c : calls)
            n += c.startsWith(QLatin1String("updateUI(")) && c.contains(QLatin1String("inputMeter")) ? 1 : 0;
        return n;
    };
    pump(1500);
    calls.clear();
    pump(1500);
    EXPECT_EQ(meter_pushes(), 0) << "silence gives the same meter document on every poll";

    // Another push in between, or a moving meter, and the meters go out again.
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 6000));
    calls.clear();
    pump(1000);
    EXPECT_EQ(meter_pushes(), 1) << "after the state read's documents the meters are shown once more";
    sim::set_signal(true);
    calls.clear();
    pump(1500);
    EXPECT_GE(meter_pushes(), 8) << "moving meters are pushed at every poll";
}

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}

// A page loaded after the box named its presets (a reload, the other
// model's page) shows those names, even before the box answers again.
TEST_F(DeviceSyncTest, AReloadedPageShowsThePresetNamesTheBoxReported)
{
    sim::BoxState state = sim::box_state();
    state.presets[5].name = "User 6";
    sim::set_box_state(state);
    start_and_settle();
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->is_connected(); }, 5000));
    auto* view = window->web_view();
    ASSERT_NE(view, nullptr);
    calls.clear();
    view->reload();
    ASSERT_TRUE(wait_for([&] { return calls.contains(QStringLiteral("getData()")); }, 15000));
    EXPECT_TRUE(wait_for(
        [&] { return page_eval(view, QStringLiteral("Orvolo.app.state.presets[6]")).toString() == QStringLiteral("6.User 6"); },
        5000))
        << page_eval(view, QStringLiteral("Orvolo.app.state.presets[6]")).toString().toStdString();
}

// A box the system lists but this user may not open: the page says why and
// what to do; once it opens, the note goes.
TEST_F(DeviceSyncTest, ABoxThatCannotBeOpenedIsExplainedInThePage)
{
    sim::deny_access(true);
    link->start();
    auto said = [&](const char* what) {
        for (const QString& c : calls)
            if (c.startsWith(QStringLiteral("if (typeof showBoxProblem")) && c.contains(QLatin1String(what)))
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for([&] { return said("Permission denied"); }, 15000)) << calls.join('\n').toStdString();
    EXPECT_TRUE(said("udev"));
    EXPECT_FALSE(window->device_session()->open_refused().isEmpty());
    sim::deny_access(false);
    ASSERT_TRUE(wait_for([&] { return window->device_session()->is_connected(); }, 15000));
    EXPECT_TRUE(wait_for([&] { return calls.contains(QStringLiteral("if (typeof showBoxProblem === 'function') showBoxProblem('');")); }, 5000));
    EXPECT_TRUE(window->device_session()->open_refused().isEmpty());
}
