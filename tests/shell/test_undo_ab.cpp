// Undo, redo and the A/B slots in the window against the simulated box: what
// the frame log shows of an undo or a switch, the keys, and the slot files.
#include <QFile>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "box_state.h"
#include "device_session.h"
#include "document_file.h"
#include "parser_html.h"
#include "shell_fixture.h"
#include "undo_ab.h"
#include "utils.h"

namespace {

using ordered_json = nlohmann::ordered_json;

double gain_db(uint16_t code)
{
    return (int(code) - 120) / 10.0;
}

class UndoAbTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        start_and_settle();
        window->set_polling(false);
        pump(300);
        ab = window->undo_and_ab();
        ASSERT_NE(ab, nullptr);
        ASSERT_TRUE(window->device_session()->box().has_settings());
        sim::clear_frame_log();
        calls.clear();
    }

    // A page request as the poll hands it over.
    void page(const std::string& request) { window->handle_data(QString::fromStdString(request)); }

    // Until every sequence has ended and the link has written all it was given.
    void settle()
    {
        DeviceSession* s = window->device_session();
        ASSERT_TRUE(wait_for([&] { return !s->sequence_running(); }, 15000));
        ASSERT_TRUE(wait_for([&] { return link->queued_frames() == 0; }, 15000));
        pump(100);
    }

    std::string last_page_state() const
    {
        for (int i = calls.size() - 1; i >= 0; --i)
            if (calls[i].contains(QLatin1String("showSafety(")))
                return calls[i].toStdString();
        return {};
    }

    std::filesystem::path slot_file(const char* name) const
    {
        return path_from_utf8(get_user_data_dir()) / "AB" / name;
    }

    // Slot B: slot A with `n` band frequencies changed (one setting each).
    void write_slot_b_with_changes(int n)
    {
        const DocumentRead a = ab->ab_slots().read(AbSlot::A);
        ASSERT_TRUE(a.ok()) << a.error;
        ordered_json b = a.document;
        for (int i = 0; i < n; ++i) {
            ordered_json& band = b["context"]["channels"][std::size_t(i / 5)]["band"][std::size_t(i % 5)];
            band["freq"] = band["freq"].get<int>() == 777 ? 778 : 777;
        }
        ASSERT_EQ(write_document_file(ab->ab_slots().file_of(AbSlot::B), b), "");
    }

    UndoAb* ab = nullptr;
};

TEST_F(UndoAbTest, UndoOfABandGainSendsThatBandsFrameWithTheOldValue)
{
    const sim::Settings before = sim::box_state().live;
    const double old_gain = gain_db(before.channels[2].bands[1].gain_code);
    const double new_gain = old_gain > 5 ? old_gain - 3.5 : old_gain + 3.5;
    page("channel-2-band-1-gain=" + std::to_string(new_gain).substr(0, 4));
    settle();
    ASSERT_NE(sim::box_state().live.channels[2].bands[1].gain_code, before.channels[2].bands[1].gain_code);
    // OUT 3 and OUT 4 are a group: the step names both.
    EXPECT_EQ(ab->history().undo_label(), "OUT 3 + OUT 4 gain band 2");
    EXPECT_NE(last_page_state().find("OUT 3 + OUT 4 gain band 2"), std::string::npos);

    sim::clear_frame_log();
    ab->undo();
    settle();
    const auto frames = sim::frames_written();
    // One band frame per output of the group, each with the old gain (and
    // the band's other values).
    ASSERT_GE(frames.size(), 1u);
    ASSERT_LE(frames.size(), 2u);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", old_gain);
    const std::vector<Frame> expected = parse_data(std::string("channel-2-band-1-gain=") + text).first;
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const std::vector<uint8_t>& f) {
        return f.size() >= expected[0].size() && std::equal(expected[0].begin(), expected[0].end(), f.begin());
    })) << "no frame on the wire is the band's frame with the old gain";
    EXPECT_TRUE(sim::box_state().live == before);
    EXPECT_FALSE(ab->history().can_undo());
    EXPECT_EQ(ab->history().redo_label(), "OUT 3 + OUT 4 gain band 2");

    // Redo sends the new value again, and the page is shown the values of each.
    EXPECT_TRUE(calls.filter(QStringLiteral("updateUI(")).size() >= 1);
    sim::clear_frame_log();
    ab->redo();
    settle();
    EXPECT_GE(sim::frames_written().size(), 1u);
    EXPECT_NE(sim::box_state().live.channels[2].bands[1].gain_code, before.channels[2].bands[1].gain_code);
}

TEST_F(UndoAbTest, OneDragIsOneStepAndSeparateChangesAreSeparateSteps)
{
    const sim::Settings before = sim::box_state().live;
    // A fader drag: one request per poll, the same setting each time.
    for (const char* v : {"-10.0", "-11.0", "-12.5", "-14.0"}) {
        page(std::string("masterVol=") + v);
        pump(100);
    }
    settle();
    EXPECT_EQ(ab->history().size(), 1u);
    EXPECT_EQ(ab->history().undo_label(), "master volume");  // the whole box's settings in words
    // A band marker drag: the frequency in one poll, frequency and gain in the next.
    page("channel-0-band-2-freq=800");
    pump(100);
    page("channel-0-band-2-freq=900&channel-0-band-2-gain=2.5");
    pump(100);
    page("channel-0-band-2-freq=950");
    settle();
    EXPECT_EQ(ab->history().size(), 2u);
    // A change of another setting after a pause is a step of its own.
    pump(UndoAb::K_GESTURE_GAP_MS + 100);
    page("channel-1-Mute=1");
    settle();
    EXPECT_EQ(ab->history().size(), 3u);

    sim::clear_frame_log();
    ab->undo();
    ab->undo();
    ab->undo();
    settle();
    EXPECT_TRUE(sim::box_state().live == before);
    // Mute, the band (one frame, or one for each output of the group),
    // master volume.
    EXPECT_GE(sim::frames_written().size(), 3u);
    EXPECT_LE(sim::frames_written().size(), 4u);
}

TEST_F(UndoAbTest, DocumentsOfNativeWindowsAreOneStep)
{
    const sim::Settings before = sim::box_state().live;
    window->convert_json_to_dispatcher_format(QStringLiteral(
        R"({"context":{"channels":[{"id":0},{"id":1,"Vol":-20.0,"band":[{"id":0,"gain":4.5,"freq":250,"q":1.4,"filter":0,"enable":1}]}]}})"));
    settle();
    ASSERT_FALSE(sim::box_state().live == before);
    EXPECT_EQ(ab->history().size(), 1u);
    ab->undo();
    settle();
    EXPECT_TRUE(sim::box_state().live == before);
}

TEST_F(UndoAbTest, KeysUndoAndRedoWhileThePageHasTheFocus)
{
    window->set_polling(true);
    page("masterVol=-21.0");
    settle();
    ASSERT_TRUE(ab->history().can_undo());
    window->activateWindow();
    window->web_view()->setFocus();
    QWidget* target = window->web_view()->focusProxy() ? window->web_view()->focusProxy() : window->web_view();
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return ab->history().can_redo(); }, 3000)) << "Ctrl+Z did not undo";
    EXPECT_FALSE(ab->history().can_undo());
    settle();
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return ab->history().can_undo(); }, 3000)) << "Ctrl+Y did not redo";
    settle();
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return ab->history().can_redo(); }, 3000));
    settle();
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(wait_for([&] { return ab->history().can_undo(); }, 3000)) << "Ctrl+Shift+Z did not redo";
    settle();
    EXPECT_EQ(ab->history().size(), 1u);
}

TEST_F(UndoAbTest, PageButtonsReachTheHistory)
{
    page("channel-3-Phase=1");
    settle();
    page("undo=1");
    settle();
    EXPECT_TRUE(ab->history().can_redo());
    page("redo=1");
    settle();
    EXPECT_TRUE(ab->history().can_undo());
    page("undo=%3Cscript%3E");  // no such request: a log line, nothing sent
    EXPECT_TRUE(ab->history().can_undo());
}

TEST_F(UndoAbTest, SwitchSendsOnlyTheDifferencesAndShowsTheLiveSlot)
{
    ab->store(AbSlot::A);
    const sim::Settings at_a = sim::box_state().live;
    ASSERT_TRUE(std::filesystem::exists(slot_file("slot-a.json")));
    EXPECT_NE(last_page_state().find(R"("live":"A","edited":false)"), std::string::npos) << last_page_state();

    page("channel-6-Vol=-15.0&masterVol=-25.0");
    page("channel-4-band-3-gain=-6.0");
    settle();
    EXPECT_NE(last_page_state().find(R"("live":"A","edited":true)"), std::string::npos) << last_page_state();
    ab->store(AbSlot::B);
    const sim::Settings at_b = sim::box_state().live;

    sim::clear_frame_log();
    ab->switch_slot();  // B is live: to A
    settle();
    EXPECT_TRUE(sim::box_state().live == at_a);
    EXPECT_EQ(sim::frames_written().size(), 3u) << "one frame per differing setting";
    ASSERT_TRUE(ab->ab_slots().live().has_value());
    EXPECT_EQ(*ab->ab_slots().live(), AbSlot::A);
    EXPECT_NE(last_page_state().find(R"("live":"A","edited":false)"), std::string::npos) << last_page_state();

    // The switch is a step: undo takes the box back to B.
    EXPECT_EQ(ab->history().undo_label(), "switch to A");
    sim::clear_frame_log();
    ab->switch_slot();
    settle();
    EXPECT_TRUE(sim::box_state().live == at_b);
    EXPECT_EQ(sim::frames_written().size(), 3u);
}

// A switch sends whole bands; the next change of one value of such a band
// must take the band's other values as the switch left them.
TEST_F(UndoAbTest, AfterASwitchAChangeOfOneBandValueKeepsTheOthers)
{
    ab->store(AbSlot::A);
    const sim::Band at_a = sim::box_state().live.channels[4].bands[3];
    page("channel-4-band-3-gain=-6.0&channel-4-band-3-q=2.5");
    settle();
    ab->store(AbSlot::B);
    ab->switch_to(AbSlot::A);
    settle();
    ASSERT_TRUE(sim::box_state().live.channels[4].bands[3] == at_a);
    page("channel-4-band-3-freq=2000");
    settle();
    const sim::Band now = sim::box_state().live.channels[4].bands[3];
    EXPECT_EQ(now.freq, 2000);
    EXPECT_EQ(now.gain_code, at_a.gain_code) << "the gain of slot B came back";
    EXPECT_EQ(now.q_code, at_a.q_code) << "the Q of slot B came back";
}

TEST_F(UndoAbTest, DamagedOrEmptySlotSendsNothingAndSaysWhy)
{
    ab->switch_to(AbSlot::B);
    EXPECT_TRUE(calls.filter(QStringLiteral("Slot B is empty")).size() == 1) << calls.join('\n').toStdString();
    std::filesystem::create_directories(slot_file("slot-b.json").parent_path());
    std::ofstream(slot_file("slot-b.json"), std::ios::binary) << "{\"context\": {\"channels\": [1, 2";
    sim::clear_frame_log();
    ab->switch_to(AbSlot::B);
    pump(300);
    EXPECT_TRUE(sim::frames_written().empty());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("A/B | Slot B cannot be used; nothing was sent.")))
        << boxes[0].toStdString();
    EXPECT_FALSE(ab->history().can_undo());
}

TEST_F(UndoAbTest, AStoreThatCannotBeWrittenSaysWhyAndKeepsTheOtherSlot)
{
    ab->store(AbSlot::A);
    const std::filesystem::path folder = slot_file("slot-a.json").parent_path();
    std::filesystem::rename(folder, folder.parent_path() / "AB-kept");
    std::ofstream(folder, std::ios::binary) << "a file where the folder should be";
    ab->store(AbSlot::B);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("A/B | The settings could not be stored as B.")))
        << boxes[0].toStdString();
    EXPECT_FALSE(ab->ab_slots().has(AbSlot::B));
    std::filesystem::remove(folder);
    std::filesystem::rename(folder.parent_path() / "AB-kept", folder);
    EXPECT_TRUE(ab->ab_slots().read(AbSlot::A).ok());
}

TEST_F(UndoAbTest, BoxLostDuringASwitchReportsWhatWasSent)
{
    ab->store(AbSlot::A);
    write_slot_b_with_changes(40);
    QSignalSpy ended(ab, &UndoAb::sequenceEnded);
    ab->switch_to(AbSlot::B);
    ASSERT_TRUE(wait_for([] { return sim::frames_written().size() >= 8; }, 5000));
    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return ended.size() == 1; }, 10000));
    const QList<QVariant> args = ended.takeFirst();
    EXPECT_EQ(args.at(0).toString(), QStringLiteral("Switch to B"));
    EXPECT_FALSE(args.at(1).toBool());
    const int sent = args.at(2).toInt();
    EXPECT_EQ(args.at(3).toInt(), 40);
    EXPECT_GE(sent, 6);
    EXPECT_LT(sent, 40);
    const QString notice =
        QStringLiteral("The box was disconnected during \"Switch to B\": %1 of 40 settings were sent, "
                       "%2 were not.")
            .arg(sent)
            .arg(40 - sent);
    EXPECT_EQ(calls.filter(notice).size(), 1) << calls.join('\n').toStdString();
    ASSERT_TRUE(ab->ab_slots().live().has_value());
    EXPECT_EQ(*ab->ab_slots().live(), AbSlot::A) << "a switch that did not finish leaves the live slot";
}

TEST_F(UndoAbTest, UndoOfABulkStepOffersItsBackupWithCancelAsDefault)
{
    const std::filesystem::path backup = path_from_utf8(get_user_data_dir()) / "backup-test.json";
    ordered_json doc = window->device_session()->config_document();
    doc["context"]["masterVol"] = -33.0;
    ASSERT_EQ(write_document_file(backup, doc), "");
    ab->record_bulk_step(QStringLiteral("file load"), QString::fromStdString(utf8_from_path(backup)));
    EXPECT_EQ(ab->history().undo_label(), "file load");

    hooks.message_box = [this](int, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" | ") + text;
        return 0x00400000;  // QMessageBox::Cancel
    };
    update_hooks();
    ab->undo();
    pump(200);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Undo | \"file load\" changed many settings at once.")))
        << boxes[0].toStdString();
    EXPECT_TRUE(ab->history().can_undo()) << "a cancelled restore keeps the step";
    EXPECT_TRUE(sim::frames_written().empty());

    QString restored;
    ab->restore_backup = [&](const QString& path) {
        restored = path;
        return true;
    };
    hooks.message_box = [](int, const QString&, const QString&) { return 0x00004000; };  // Yes
    update_hooks();
    ab->undo();
    EXPECT_EQ(restored.toStdString(), utf8_from_path(backup));
    EXPECT_FALSE(ab->history().can_undo());
}

TEST_F(UndoAbTest, AHundredStepsAreKept)
{
    // 120 changes, each of another band than the one before (a gesture is
    // one control), each to a new frequency.
    for (int i = 0; i < 120; ++i)
        page("channel-" + std::to_string((i / 8) % 8) + "-band-" + std::to_string(i % 8) + "-freq=" +
             std::to_string(200 + i));
    settle();
    EXPECT_GE(ab->history().size(), 100u);
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
