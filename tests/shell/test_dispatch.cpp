// What one reply of the page's getData() leads to.
#include <algorithm>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <QElapsedTimer>

#include <atomic>
#include <functional>

#include "box_state.h"
#include "commands.h"
#include "parser_html.h"

#include "shell_fixture.h"

namespace {

// A window whose openers only record that they were reached.
class RecordingWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    QStringList reached;
    void load_json_from_pc() override { reached << "load"; }
    void save_json_to_pc(const QString&) override { reached << "save"; }
    void open_audiosetupwizard() override { reached << "wizard"; }
    void open_preset_manager() override { reached << "presetManager"; }
    void open_load_eq_window(int ch) override { reached << QString("loadEQ %1").arg(ch); }
    void open_load_ref_curve_window(int ch) override { reached << QString("loadRefCurve %1").arg(ch); }
    void reset_reference_curve(int ch) override { reached << QString("resetGraph %1").arg(ch); }
    void open_firmware_update() override { reached << "firmware"; }
    void open_factory_reset_dialog() override { reached << "factoryReset"; }
    void open_help_url() override { reached << "help"; }
};

class DispatchTest : public ShellTest {
protected:
    std::unique_ptr<MainWindow> make_window(HIDThread* l) override { return std::make_unique<RecordingWindow>(l); }
    RecordingWindow* rec() { return static_cast<RecordingWindow*>(window.get()); }

    // Connected, page loaded, ignore window over; the frame log empty.
    void SetUp() override
    {
        ShellTest::SetUp();
        hooks.factory_reset = [] { return true; };
        update_hooks();
        start_and_settle();
        window->set_polling(false);
        pump(300);
        sim::clear_frame_log();
    }

    std::vector<std::vector<uint8_t>> frames_after(int ms)
    {
        pump(ms);
        return sim::frames_written();
    }
};

struct Route {
    const char* reply;
    const char* reached;  // empty: none of the openers
};

TEST_F(DispatchTest, TheFirstMatchingTestDecides)
{
    const Route routes[] = {
        {"wizard=1&presetManager=1", "wizard"},
        {"presetManager=1&factoryReset=1", "presetManager"},
        {"factoryReset=1&help=1", "factoryReset"},
        {"firmwareUpdate=1&help=1", "firmware"},
        {"help=1&channel-0-Mute=1", "help"},
        {"dspReload=1", ""},  // contains "load=1" but is a DSP reload
        {"load=1", "load"},
        {"channel-3-loadRefCurve=1", "loadRefCurve 3"},
        {"channel-2-loadEQ=1", "loadEQ 2"},
        {"channel-5-resetGraph=1", "resetGraph 5"},
        {"channel-x-loadEQ=1", ""},  // channel is not a whole number: nothing
        {"channel-7-loadEQ=1", "loadEQ 7"},
        {"channel-8-loadEQ=1", ""},  // the box has 8 outputs, 0 to 7
        {"channel-99-loadEQ=1", ""},
        {"channel-2147483647-loadRefCurve=1", ""},
        {"channel--1-resetGraph=1", ""},
        {"dump=%7B%7D", "save"},
        {"xdump=%7B%7D", ""},  // dump must be at the start
    };
    for (const Route& r : routes) {
        rec()->reached.clear();
        window->handle_data(QString::fromLatin1(r.reply));
        const QString expected = QString::fromLatin1(r.reached);
        if (expected.isEmpty())
            EXPECT_TRUE(rec()->reached.isEmpty()) << r.reply << " reached " << rec()->reached.join(",").toStdString();
        else
            EXPECT_EQ(rec()->reached, QStringList{expected}) << r.reply;
    }
}

TEST_F(DispatchTest, DspReloadSendsItsFrame)
{
    window->handle_data(QStringLiteral("dspReload=1"));
    const auto written = frames_after(500);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][0], 213);
    EXPECT_EQ(written[0][1], 213);
    EXPECT_EQ(written[0][2], 1);
}

TEST_F(DispatchTest, HelpWithAChannelItemSendsNothing)
{
    window->handle_data(QStringLiteral("help=1&channel-0-Mute=1"));
    EXPECT_TRUE(frames_after(500).empty());
}

TEST_F(DispatchTest, DuringTheIgnoreWindowEveryReplyOnlyShowsTheMask)
{
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return window->snapshot().ignore_handle_data; }, 2000));
    calls.clear();
    for (const char* reply : {"help=1", "wizard=1", "channel-0-Mute=1", ""})
        window->handle_data(QString::fromLatin1(reply));
    EXPECT_TRUE(rec()->reached.isEmpty());
    // A plain change also goes back to the page, to be sent after the mask.
    EXPECT_EQ(calls,
              (QStringList{"showLoadingMask();", "showLoadingMask();", "showLoadingMask();",
                           "if (typeof requeueRequest === 'function') requeueRequest('channel-0-Mute=1');",
                           "showLoadingMask();"}));
    for (const auto& f : frames_after(500))
        EXPECT_NE(f[0], K_CMD_VOL_MUTE) << "a change reached the box during the ignore window";
}

TEST_F(DispatchTest, NullReplyDoesNothing)
{
    calls.clear();
    window->handle_data(std::nullopt);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(frames_after(300).empty());
}

TEST_F(DispatchTest, WithTheBoxAbsentParameterRepliesAreDropped)
{
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return !link->is_connected(); }, 2000));
    sim::clear_frame_log();
    const int unit_before = mirror().DelayUnit;
    for (const char* reply : {"channel-0-Mute=1", "", "DelayUnit=1"})
        window->handle_data(QString::fromLatin1(reply));
    EXPECT_EQ(mirror().DelayUnit, unit_before);
    sim::replug();
    ASSERT_TRUE(wait_for([&] { return link->is_connected(); }, 4000));
    pump(300);
    // Nothing of the dropped replies reaches the box after it is back.
    for (const auto& f : sim::frames_written())
        EXPECT_NE(f[0], 240) << "a dropped parameter frame was sent";
}

TEST_F(DispatchTest, EmptyReplyPollsTheMeters)
{
    window->handle_data(QString());
    const auto written = frames_after(300);
    ASSERT_EQ(written.size(), 1u);
    std::vector<uint8_t> meter_poll(64, 174);
    meter_poll.push_back(205);
    EXPECT_EQ(written[0], meter_poll);
}

TEST_F(DispatchTest, DelayUnitIsSetBeforeTheDelayIsEncoded)
{
    window->handle_data(QStringLiteral("DelayUnit=1&channel-0-Delay=100"));
    EXPECT_EQ(mirror().DelayUnit, 1);
    const auto written = frames_after(500);
    // The DelayUnit item itself is the all-zero frame, in its place.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(std::all_of(written[0].begin(), written[0].end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(written[1][0], 250);
    EXPECT_EQ(written[1][3], 1);
    EXPECT_EQ((written[1][4] << 24) | (written[1][5] << 16) | (written[1][6] << 8) | written[1][7], 100000);
}

TEST_F(DispatchTest, AutoEqResetIsFollowedByAStateReadHalfASecondLater)
{
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    window->handle_data(QStringLiteral("channel-2-autoeq=2"));
    EXPECT_TRUE(window->snapshot().read_scheduled);
    EXPECT_EQ(window->snapshot().read_delay_ms, 500);
    ASSERT_TRUE(wait_for([&] { return reads.count() == 1; }, 2000));
    const auto written = sim::frames_written();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written[0][0], 238);
    EXPECT_EQ(written[0][3], 2);
}

TEST_F(DispatchTest, AGlobalItemThatCannotBeEncodedSendsNothingOfTheReply)
{
    window->handle_data(QStringLiteral("channel-0-Mute=1&srcSel=abc"));
    EXPECT_TRUE(frames_after(300).empty());
    EXPECT_FALSE(window->snapshot().read_scheduled);
}

TEST_F(DispatchTest, AutoEqApplyGoesToTheSequencerWithTheEqProgress)
{
    calls.clear();
    window->handle_data(QStringLiteral("autoeq_apply=%7B%22context%22%3A%7B%22channels%22%3A%5B%7B%22id%22%3A1%2C%"
                                       "22band%22%3A%5B%7B%22gain%22%3A-3.5%7D%5D%7D%5D%7D%7D"));
    EXPECT_TRUE(window->snapshot().autoeq_apply_active || calls.contains(QStringLiteral("hideEQProgress();")));
    EXPECT_TRUE(calls.contains(QStringLiteral("showEQProgress();")));
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 3000));
    EXPECT_TRUE(calls.contains(QStringLiteral("updateEQProgressBar(100);")));
    EXPECT_TRUE(calls.contains(QStringLiteral("hideEQProgress();")));
    EXPECT_FALSE(window->snapshot().autoeq_apply_active);
}

TEST_F(DispatchTest, AnAutoEqPayloadThatDoesNotParseLeavesNoFlagBehind)
{
    window->handle_data(QStringLiteral("autoeq_apply=%7B%22context%22%3A%7B"));
    EXPECT_FALSE(window->snapshot().autoeq_apply_active);
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 2000));
    // The next sequence drives the settings progress, not the EQ one.
    calls.clear();
    window->receive_json_from_wiz(QStringLiteral(R"({"context":{"presetSave":2}})"));
    EXPECT_TRUE(calls.contains(QStringLiteral("showPresetProgress();")));
    EXPECT_FALSE(calls.contains(QStringLiteral("showEQProgress();")));
}

// Any spelling of a factoryReset item asks first; only the dialog's Confirm
// sends the reset frame.  The other items of the request are sent.
TEST_F(DispatchTest, EverySpellingOfAFactoryResetAsksFirst)
{
    const char* spellings[] = {"factoryReset=1",    "factoryReset=+165",  "factoryReset= 165",
                               "factoryReset=0165", "factoryReset=\t165", " factoryReset=165",
                               "FACTORYRESET=165",  "factoryReset",       "channel-0-Vol=1&factoryReset=+165"};
    for (const char* reply : spellings) {
        rec()->reached.clear();
        sim::clear_frame_log();
        window->handle_data(QString::fromLatin1(reply));
        EXPECT_EQ(rec()->reached, QStringList{QStringLiteral("factoryReset")}) << reply;
        for (const auto& f : frames_after(150))
            EXPECT_NE(f[0], 208) << reply << " sent the reset frame";
    }
    // The volume item beside it reached the box.
    bool volume = false;
    for (const auto& f : sim::frames_written())
        volume = volume || f[0] != 208;
    EXPECT_TRUE(volume);
}

// The link's queue is bounded: a request that would take it above its
// bound is refused with a notice, and meter polls still go out ahead of
// the frames that wait.
TEST_F(DispatchTest, AFullLinkQueueRefusesRequestsButNotMeterPolls)
{
    sim::set_param_replies(false, 0);  // a silent box: 50 frames a second
    std::vector<Frame> many;
    for (std::size_t i = 0; i < DeviceSession::K_LINK_QUEUE_MAX_FRAMES - 5; ++i)
        many.push_back(parse_data("channel-0-band-0-freq=" + std::to_string(100 + i % 60)).first.front());
    for (const Frame& f : many)
        link->enqueue(f);
    calls.clear();
    window->handle_data(QStringLiteral("channel-1-Mute=1&channel-2-Mute=1&channel-3-Mute=1&channel-4-Mute=1&"
                                       "channel-5-Mute=1&channel-6-Mute=1&channel-7-Mute=1"));
    bool noticed = false;
    for (const QString& c : calls)
        noticed = noticed || c.contains(QStringLiteral("showNotice('The box is still busy"));
    EXPECT_TRUE(noticed);
    sim::clear_frame_log();
    window->handle_data(QString());
    const auto written = frames_after(200);
    bool polled = false;
    for (const auto& f : written) {
        polled = polled || f[0] == K_CMD_METERS;
        EXPECT_NE(f[0], K_CMD_VOL_MUTE) << "a refused request reached the box";
    }
    EXPECT_TRUE(polled) << "the meter poll waited behind the queue";
    EXPECT_GT(link->queued_frames(), 900);
}

TEST_F(DispatchTest, FactoryResetSendsTheConfirmationCode)
{
    EXPECT_TRUE(window->perform_factory_reset());
    const auto written = frames_after(300);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][0], 208);
    EXPECT_EQ(written[0][2], 0xA5);
}

TEST_F(DispatchTest, FactoryResetWithoutTheBoxFails)
{
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return !link->is_connected(); }, 2000));
    EXPECT_FALSE(window->perform_factory_reset());
}

// The page and the box disagree about a toggle the box did not take: the
// meter document that shows the box's value must reach the page even though
// it equals the one pushed before the change.
class PageToggleTest : public ShellTest { };

TEST_F(PageToggleTest, AToggleTheBoxDidNotTakeIsShownAsTheBoxHasIt)
{
    sim::set_signal(false);  // a quiet box: every meter document is the same
    start_and_settle();
    // The page's own load may bring a second state read: wait until the page
    // has been live for a while.
    QElapsedTimer live;
    live.start();
    ASSERT_TRUE(wait_for(
        [&] {
            if (window->snapshot().ignore_handle_data)
                live.restart();
            return live.elapsed() > 1500;
        },
        10000));
    auto page_lock = [&] { return page_eval(window->web_view(), QStringLiteral("Orvolo.app.state.lockBLE")).toInt(); };
    ASSERT_EQ(page_lock(), 0);
    // The user switches the lock on; this box refuses it and stays unlocked.
    std::atomic<bool> refused{false};
    sim::set_write_observer([&](const std::vector<uint8_t>& f) {
        if (f.empty() || f[0] != 211)
            return;
        sim::BoxState state = sim::box_state();
        state.status.ble_lock = 0;
        sim::set_box_state(state);
        refused = true;
    });
    page_eval(window->web_view(), QStringLiteral("Orvolo.app.controls.lockBLE.node.click(); true"));
    ASSERT_TRUE(wait_for([&] { return refused.load(); }, 8000));
    sim::set_write_observer({});
    EXPECT_TRUE(wait_for([&] { return page_lock() == 0; }, 1000))
        << "the page still shows a lock the box does not have";
}

TEST_F(PageToggleTest, AToggleChangedOnTheBoxShowsWithinAPoll)
{
    start_and_settle();
    pump(500);
    sim::BoxState state = sim::box_state();
    state.status.ble_lock = 1;
    sim::set_box_state(state);
    EXPECT_TRUE(wait_for(
        [&] { return page_eval(window->web_view(), QStringLiteral("Orvolo.app.state.lockBLE")).toInt() == 1; }, 1000));
}

// The real confirmation dialog: Cancel is the default, and a confirmed reset
// is reported done once its frame is on the wire, then the box is read again.
class FactoryResetTest : public ShellTest {
protected:
    // Runs `act` on the dialog once it is open.
    void when_dialog_opens(std::function<void(QDialog*)> act)
    {
        QTimer::singleShot(300, [act] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog)
                act(dialog);
        });
    }
};

TEST_F(FactoryResetTest, EnterCancelsAndSendsNothing)
{
    start_and_settle();
    window->set_polling(false);
    pump(200);
    sim::clear_frame_log();
    QString note;
    bool offered = false;
    when_dialog_opens([&](QDialog* d) {
        // The question says the presets go too and offers to keep them.
        if (auto* label = d->findChild<QLabel*>(QStringLiteral("presets_note")))
            note = label->text();
        offered = d->findChild<QPushButton*>(QStringLiteral("backup_presets")) != nullptr;
        QTest::keyClick(d, Qt::Key_Return);
    });
    window->open_factory_reset_dialog();
    pump(300);
    for (const auto& f : sim::frames_written())
        EXPECT_NE(f[0], 208) << "Enter reset the box";
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(note.contains(QStringLiteral("six presets and their names are erased too"))) << note.toStdString();
    EXPECT_TRUE(offered);
}

TEST_F(FactoryResetTest, ConfirmResetsTheBoxAndThePageShowsItsFactorySettings)
{
    start_and_settle();
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    when_dialog_opens([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("confirm"))->click(); });
    window->open_factory_reset_dialog();
    // "Done" once the reset frame is on the wire, as a notice: nothing to
    // decide, no box to click away.
    const QString done = QStringLiteral("showNotice('Factory Reset: Done\uFF01')");
    ASSERT_TRUE(wait_for([&] { return !calls.filter(done).isEmpty(); }, 4000)) << calls.join('\n').toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    ASSERT_TRUE(wait_for([&] { return reads.count() >= 1; }, 4000));
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 6000));
    EXPECT_EQ(sim::box_state().live.channels[0].name, "CH1");
    EXPECT_EQ(page_eval(window->web_view(), QStringLiteral("Orvolo.app.state.channels[0].chname")).toString(),
              QStringLiteral("CH1"));
}

// A message box opened by a page request does not stop the poll: meters and
// further requests go on while it is open.
class DialogPollTest : public ShellTest { };

TEST_F(DialogPollTest, ThePollGoesOnWhileAValidationErrorIsShown)
{
    start_and_settle();
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("empty.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"context":{"channels":[]}})");
    f.close();
    hooks.file_dialog = [path](bool, const QString&) { return path; };
    update_hooks();
    int meter_polls_while_open = -1;
    hooks.message_box = [&](int, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" | ") + text;
        // A real modal box, open for 1.5 s.
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, window.get());
        sim::clear_frame_log();
        QTimer::singleShot(1500, &box, &QMessageBox::accept);
        box.exec();
        meter_polls_while_open = 0;
        for (const auto& fr : sim::frames_written())
            meter_polls_while_open += fr[0] == 174 ? 1 : 0;
        return 0;
    };
    update_hooks();
    page_eval(window->web_view(),
              QStringLiteral("window.__once = 'load=1';"
                             "window.__orig = window.getData;"
                             "window.getData = function(){ const p = window.__once; window.__once = ''; return p || "
                             "window.__orig(); }; true"));
    ASSERT_TRUE(wait_for([&] { return meter_polls_while_open >= 0; }, 6000));
    EXPECT_TRUE(boxes.value(0).startsWith(QStringLiteral("Validation Error | "))) << boxes.join("\n").toStdString();
    EXPECT_GE(meter_polls_while_open, 3) << "the poll stopped while the box was open";
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
