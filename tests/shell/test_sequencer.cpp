// Whole documents paced to the box: commands, progress, restarts and the
// state read after a preset recall; and the two roads end to end.
#include <atomic>

#include <nlohmann/json.hpp>

#include "box_state.h"
#include "shell_fixture.h"

namespace {

class SequencerTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        start_and_settle();
        window->set_polling(false);
        pump(300);
        sim::clear_frame_log();
        calls.clear();
    }

    QStringList progress_calls(const QString& fn) const
    {
        QStringList out;
        for (const auto& c : calls)
            if (c.startsWith(fn))
                out << c.mid(fn.size() + 1).chopped(2);
        return out;
    }

    // Until the sequence has ended and the link has written all it was given.
    void run_to_end()
    {
        ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 10000));
        ASSERT_TRUE(wait_for([&] { return link->queued_frames() == 0; }, 20000));
        pump(150);
    }

    static std::string hex(const std::vector<std::vector<uint8_t>>& frames)
    {
        std::string out;
        char b[4];
        for (const auto& f : frames) {
            for (std::size_t i = 0; i < 12 && i < f.size(); ++i) {
                std::snprintf(b, sizeof b, "%02x ", f[i]);
                out += b;
            }
            out += "\n";
        }
        return out;
    }
};

TEST_F(SequencerTest, ChannelKeysBecomeCommandsInTextOrder)
{
    window->convert_json_to_dispatcher_format(QStringLiteral(
        R"({"context":{"channels":[{},{"id":1,"Vol":-10.0,"input":[{"inputGain":0},{"inputGain":0.1},5,{"x":1}],)"
        R"("band":[{"id":0,"gain":3,"q":0.7},{}],"chname":"L Tweeter"}],"presetRename":{"index":2,"name":"Car"}}})"));
    const std::vector<std::string> expected{
        "channel-1-Vol=-10.0",    "channel-1-input-0-inputGain=0",
        "channel-1-insrc-0=0",    "channel-1-input-1-inputGain=0.1",
        "channel-1-insrc-1=1",    "channel-1-band-0-gain=3",
        "channel-1-band-0-q=0.7", "channel-1-chname=L%20Tweeter",
        "presetRename=2.Car",
    };
    EXPECT_EQ(window->device_session()->sequence_requests(), expected);
    run_to_end();
}

TEST_F(SequencerTest, ContextCommandsOnlyForValuesThatAreSet)
{
    window->convert_json_to_dispatcher_format(QStringLiteral(
        R"({"context":{"presetLoad":0,"presetSave":"","presetRename":{"index":0,"name":"x"},"dspReload":null,"srcSel":2}})"));
    EXPECT_TRUE(window->device_session()->sequence_requests().empty())
        << window->device_session()->sequence_requests().front();
    run_to_end();
    EXPECT_TRUE(calls.contains(QStringLiteral("showPresetProgress();")));
    EXPECT_TRUE(calls.contains(QStringLiteral("hidePresetProgress();")));
}

// Names travel percent-encoded: a channel or preset name holding the
// request's own separators reaches the box whole.
TEST_F(SequencerTest, NamesWithRequestSeparatorsReachTheBoxWhole)
{
    window->receive_json_from_wiz(
        QStringLiteral(R"({"context":{"channels":[{"id":2,"chname":"Bass & Sub"},{"id":3,"chname":"50% L=R+"},)"
                       R"({"id":4,"chname":"A+B #2"},{"id":5,"chname":"Zo\u00eb"}],)"
                       R"("presetRename":{"index":2,"name":"A&B=C%25"}}})"));
    run_to_end();
    EXPECT_EQ(sim::box_state().live.channels[2].name, "Bass & Sub");
    EXPECT_EQ(sim::box_state().live.channels[3].name, "50% L=R+");
    EXPECT_EQ(sim::box_state().live.channels[4].name, "A+B #2");
    EXPECT_EQ(sim::box_state().live.channels[5].name, "Zo\xEB");  // one byte per character
    EXPECT_EQ(sim::box_state().presets[1].name, "A&B=C%25");
}

TEST_F(SequencerTest, ThreeCommandsGiveThirtyFourSixtySevenAndAHundred)
{
    window->receive_json_from_wiz(
        QStringLiteral(R"({"context":{"channels":[{"id":0,"Mute":1,"Phase":1,"Vol":-3.0}]}})"));
    run_to_end();
    EXPECT_EQ(progress_calls(QStringLiteral("updateProgressBar")), (QStringList{"34", "67", "100"}));
    EXPECT_EQ(sim::frames_written().size(), 3u);
}

TEST_F(SequencerTest, TheSeventhOfAHundredGivesEight)
{
    std::string doc = R"({"context":{"channels":[{"id":0,"band":[)";
    for (int b = 0; b < 20; ++b)
        doc += std::string(b ? "," : "") + R"({"enable":1,"freq":100,"gain":1.0,"q":1.0,"filter":0})";
    doc += "]}]}}";
    window->convert_json_to_dispatcher_format(QString::fromStdString(doc));
    ASSERT_EQ(window->device_session()->sequence_requests().size(), 100u);
    run_to_end();
    const QStringList progress = progress_calls(QStringLiteral("updateProgressBar"));
    ASSERT_EQ(progress.size(), 100);
    EXPECT_EQ(progress[6], QString("8"));
    EXPECT_EQ(progress.last(), QString("100"));
}

TEST_F(SequencerTest, ASecondDocumentRestartsAHalfSentCommand)
{
    // Documents give one item per command; a command of two items, set
    // here by hand, stands for one that encodes to several frames.
    DeviceSession* session = window->device_session();
    session->send_sequence({"channel-0-chname=A&channel-1-Mute=1"}, Origin::Window, "two frames");
    window->send_next_command();  // first frame of the two
    ASSERT_EQ(session->unsent_frames(), 2);  // one on the link, one to come
    window->convert_json_to_dispatcher_format(QStringLiteral(R"({"context":{"channels":[{"id":2,"Phase":1}]}})"));
    EXPECT_EQ(session->sequence_requests().size(), 2u);
    run_to_end();
    const auto w = sim::frames_written();
    ASSERT_EQ(w.size(), 4u) << hex(w);
    EXPECT_EQ(w[0][0], 229);  // name, first frame
    EXPECT_EQ(w[1][0], 229);  // name again from its first frame
    EXPECT_EQ(w[2][0], 240);  // mute of channel 1
    EXPECT_EQ(w[3][0], 241);  // phase of channel 2
}

TEST_F(SequencerTest, APresetRecallAtTheEndReadsTheBoxOneAndAHalfSecondsLater)
{
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);
    window->receive_json_from_wiz(QStringLiteral(R"({"context":{"version":"0.01","presetLoad":3}})"));
    run_to_end();
    EXPECT_TRUE(window->snapshot().read_scheduled);
    EXPECT_EQ(window->snapshot().read_delay_ms, 1500);
    ASSERT_TRUE(wait_for([&] { return reads.count() == 1; }, 3000));
}

TEST_F(SequencerTest, ARecallFollowedByAReloadDoesNotReadTheBox)
{
    window->receive_json_from_wiz(QStringLiteral(R"({"context":{"presetLoad":3,"dspReload":1}})"));
    run_to_end();
    EXPECT_FALSE(window->snapshot().read_scheduled);
}

TEST_F(SequencerTest, AnUnparsableDocumentSendsNothing)
{
    window->receive_json_from_wiz(QStringLiteral("{not json"));
    EXPECT_FALSE(window->device_session()->sequence_running());
    pump(200);
    EXPECT_TRUE(sim::frames_written().empty());
}

TEST_F(SequencerTest, WhileTheWizardAppliesTheProgressStaysUp)
{
    window->handle_wizard_started();
    window->receive_json_from_wiz(QStringLiteral(R"({"context":{"channels":[{"id":0,"Mute":1}]}})"));
    run_to_end();
    EXPECT_FALSE(calls.contains(QStringLiteral("hidePresetProgress();")));
    EXPECT_EQ(count_calls(QStringLiteral("updateUI(")), 0);
    window->handle_wizard_progress_update(0, QStringLiteral("it's \"done\"\nnext"));
    EXPECT_TRUE(calls.contains(QStringLiteral("showPresetProgress();")));
    EXPECT_TRUE(calls.contains(QStringLiteral("updateProgressBar(0);")));
    EXPECT_TRUE(calls.contains(QStringLiteral("updateProgressMessage('it\\'s \"done\"\\nnext');")));
    window->handle_wizard_complete();
    EXPECT_FALSE(window->snapshot().wizard_applying);
    EXPECT_TRUE(calls.contains(QStringLiteral("hidePresetProgress();")));
}

TEST_F(SequencerTest, ADocumentReachesTheBoxThroughTheSequencer)
{
    window->receive_json_from_wiz(QStringLiteral(
        R"({"context":{"channels":[{"id":4,"Vol":-20.5,"band":[{},{"enable":1,"freq":250,"gain":-4.5,"q":2.0,"filter":0}],)"
        R"("bandhpfEnable":1,"bandhpfFreq":80,"chname":"Sub"}]}})"));
    run_to_end();
    const sim::BoxState box = sim::box_state();
    const sim::Channel& ch = box.live.channels[4];
    EXPECT_EQ(ch.vol_code, 1000 - 205);
    EXPECT_EQ(ch.bands[1].enable, 1);
    EXPECT_EQ(ch.bands[1].freq, 250);
    EXPECT_EQ(ch.bands[1].gain_code, 120 - 45);
    EXPECT_EQ(ch.bands[1].q_code, 20);
    EXPECT_EQ(ch.hpf_enable, 1);
    EXPECT_EQ(ch.hpf_freq, 80);
    EXPECT_EQ(ch.name, "Sub");
}

// The page's progress is the box's: the display goes only once every frame
// of the sequence is on the wire, also with a box that does not answer.
TEST_F(SequencerTest, TheProgressEndsWhenTheLastFrameIsOnTheWire)
{
    std::string doc = R"({"context":{"channels":[)";
    for (int c = 0; c < 5; ++c) {
        doc += std::string(c ? "," : "") + R"({"id":)" + std::to_string(c) + R"(,"band":[)";
        for (int b = 0; b < 8; ++b)
            doc += std::string(b ? "," : "") + R"({"gain":)" + std::to_string(b - 4) + ".5}";
        doc += "]}";
    }
    doc += "]}}";
    std::size_t written_at_hide = 0;
    QStringList progress_at;
    QObject::connect(window.get(), &MainWindow::pageCall, [&](const QString& js) {
        if (js == QLatin1String("hidePresetProgress();"))
            written_at_hide = sim::frames_written().size();
    });
    window->receive_json_from_wiz(QString::fromStdString(doc));
    ASSERT_EQ(window->device_session()->sequence_requests().size(), 40u);
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 10000));
    EXPECT_EQ(written_at_hide, 40u) << "the display went with frames still on their way";
    EXPECT_EQ(link->queued_frames(), 0);
}

// A box pulled part-way ends the sequence: the display goes, nothing is left
// running, and the page says how much did not reach the box.
TEST_F(SequencerTest, ABoxLostMidSequenceEndsItWithTheUnsentCount)
{
    std::string doc = R"({"context":{"channels":[{"id":0,"band":[)";
    for (int b = 0; b < 8; ++b)
        doc += std::string(b ? "," : "") + R"({"gain":1.5,"freq":200,"q":1.0,"filter":0,"enable":1})";
    doc += "]}]}}";
    std::atomic<int> band_frames{0};
    sim::set_write_observer([&](const std::vector<uint8_t>& f) {
        if (f[0] == 251 && ++band_frames == 5)
            sim::unplug();
    });
    window->receive_json_from_wiz(QString::fromStdString(doc));
    ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 10000));
    sim::set_write_observer({});
    EXPECT_TRUE(calls.contains(QStringLiteral("hidePresetProgress();")));
    bool told = false;
    for (const auto& c : calls)
        told = told ||
            (c.startsWith(QLatin1String("if (typeof showNotice")) &&
             c.contains(QLatin1String("of 40 settings were not sent")));
    EXPECT_TRUE(told) << calls.join("\n").toStdString();
    EXPECT_FALSE(window->snapshot().read_scheduled);
}

TEST_F(SequencerTest, APageChangeReachesTheBox)
{
    // The page answers the next poll with one change, then nothing.
    page_eval(window->web_view(),
              QStringLiteral(
                  "window.__pending = 'channel-2-Vol=-12.5&channel-2-Mute=1';"
                  "window.getData = function(){ const p = window.__pending; window.__pending = ''; return p; }; true"));
    window->set_polling(true);
    ASSERT_TRUE(wait_for([&] { return sim::box_state().live.channels[2].mute == 1; }, 3000));
    EXPECT_EQ(sim::box_state().live.channels[2].vol_code, 1000 - 125);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
