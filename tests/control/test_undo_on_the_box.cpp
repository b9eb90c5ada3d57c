// Undo, redo and the A/B slots judged by the box itself: every change goes
// through the control layer to the simulated box, and the box is read again
// (the whole state read) before each comparison.  No web engine.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "box_control.h"
#include "control_test_support.h"
#include "device_session.h"
#include "document_compare.h"
#include "hid_thread.h"
#include "mirror.h"
#include "sim_control.h"

namespace {

class BoxTest : public ControlOnTheBox {
protected:
    void SetUp() override
    {
        ControlOnTheBox::SetUp();
        if (HasFatalFailure())
            return;
        box_before = reread();
        ASSERT_TRUE(session->box().has_settings());
        // The page polls the meters all the time; some keys (the auto-EQ
        // output) need a meter reply first.
        bool meters = false;
        QObject::connect(session.get(), &DeviceSession::reportReceived,
                         [&meters](const Report& r) { meters = meters || r.cmd == K_CMD_METERS; });
        session->poll_meters();
        ASSERT_TRUE(run_until([&] { return meters; }));
    }

    // The box's whole state, read again.
    nlohmann::ordered_json reread()
    {
        const Job read = session->read_state();
        EXPECT_TRUE(session->wait(read, 5000).complete);
        return session->config_document();
    }

    void change(const std::string& request)
    {
        bool done = false;
        control->apply_change(request, Origin::Page, [&](const Outcome& o) {
            EXPECT_TRUE(o.ok()) << request << ": " << o.message.toStdString();
            done = true;
        });
        ASSERT_TRUE(run_until([&] { return done; })) << request;
    }

    void undo_or_redo(bool undo)
    {
        undo ? control->undo_ab()->undo() : control->undo_ab()->redo();
        ASSERT_TRUE(run_until([&] { return !control->undo_ab()->busy(); }));
    }

    static std::string differences(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b)
    {
        CompareOptions o;
        o.absent_means_default = false;
        std::string out;
        for (const std::string& l : describe_diff(compare_documents(a, b, o)))
            out += l + "\n";
        return out;
    }

    nlohmann::ordered_json box_before;
};

// Every key of the page's request grammar, as the page sends it.  OUT 1 and
// OUT 2 are grouped, so are OUT 3 and OUT 4: their changes reach the partner.
const char* const kRequests[] = {
    "channel-0-Vol=-12.5",
    "channel-2-Mute=1",
    "channel-4-Phase=1",
    "channel-4-Delay=1.25",
    "channel-5-chname=Hochton",
    "channel-4-input-1-inputGain=50.0&channel-4-insrc-1=1",
    "channel-6-input-0-inputGain=0.0&channel-6-insrc-0=0",
    "channel-2-band-3-freq=177&channel-2-band-3-gain=5.4&channel-2-band-3-q=2.0&channel-2-band-3-filter=0&"
    "channel-2-band-3-enable=1",
    "channel-5-band-0-gain=-6.5",
    "channel-0-bandlpfFreq=2500&channel-0-bandlpfEnable=1&channel-0-bandlpfRolloff=3",
    "channel-5-bandhpfEnable=1",
    "channel-6-th=-10.0",
    "channel-6-limEnable=1",
    "channel-6-att=3",
    "channel-6-rel=2",
    "channel-0-bypassEQ=1",
    "channel-7-aeqOutEnable=1",
    "channel-5-group=2",
    "channel-4-driver=3",
    "srcSel=1",
    "masterVol=-30.0",
    "masterMute=1",
    "dBassEnable=0",
    "dBassBoost=2.5",
    "dBassFreq=120",
    "dBassThHi=-30.0",
    "dBassThLow=-50.0",
    "dBassTC=1.5",
    "sBassEnable=1",
    "sBassXovFreq=9",
    "sBassGain=2.0",
    "sBassEffect=1.5",
};

TEST_F(BoxTest, EveryChangeOfThePageIsUndoneAndRedoneOnTheBox)
{
    for (const char* request : kRequests) {
        SCOPED_TRACE(request);
        const nlohmann::ordered_json before = reread();
        change(request);
        const nlohmann::ordered_json after = reread();
        ASSERT_NE(differences(before, after), "") << "the change did not reach the box";
        undo_or_redo(true);
        EXPECT_EQ(differences(before, reread()), "") << "undo";
        undo_or_redo(false);
        EXPECT_EQ(differences(after, reread()), "") << "redo";
        undo_or_redo(true);
        EXPECT_EQ(differences(before, reread()), "") << "undo again";
    }
    EXPECT_EQ(differences(box_before, reread()), "");
}

// What the model holds between reads is what a read then finds.
TEST_F(BoxTest, TheModelHoldsWhatTheBoxHoldsWithoutReadingIt)
{
    for (const char* request : kRequests) {
        SCOPED_TRACE(request);
        change(request);
        const nlohmann::ordered_json model = session->config_document();
        EXPECT_EQ(differences(model, reread()), "");
    }
}

// A switch to A puts the box back exactly as it was stored, also after the
// box has been read again (the switch compares with the box, not with a
// copy of the page).
TEST_F(BoxTest, SwitchingToAPutsTheBoxBackAsStored)
{
    control->undo_ab()->store(AbSlot::A);
    for (const char* request : {"channel-0-band-0-freq=177&channel-0-band-0-gain=5.4", "srcSel=3",
                                "channel-7-limEnable=1", "channel-3-Vol=-40.0", "channel-2-chname=Hochton"})
        change(request);
    const nlohmann::ordered_json changed = reread();
    control->undo_ab()->store(AbSlot::B);
    control->undo_ab()->switch_to(AbSlot::A);
    ASSERT_TRUE(run_until([&] { return !control->undo_ab()->busy(); }));
    EXPECT_EQ(differences(box_before, reread()), "");
    const nlohmann::ordered_json state = nlohmann::ordered_json::parse(control->undo_ab()->page_state());
    EXPECT_EQ(state["live"], "A");
    EXPECT_EQ(state["edited"], false);
    // And back to B, then undo the switch: the box holds A again.
    control->undo_ab()->switch_to(AbSlot::B);
    ASSERT_TRUE(run_until([&] { return !control->undo_ab()->busy(); }));
    EXPECT_EQ(differences(changed, reread()), "");
    undo_or_redo(true);
    EXPECT_EQ(differences(box_before, reread()), "");
}

// A slot keeps the model and firmware of the box and when it was stored; a
// slot of another model is refused, one of another firmware is asked about.
TEST_F(BoxTest, ASlotOfAnotherModelIsRefusedAndAnotherFirmwareAsksFirst)
{
    control->undo_ab()->store(AbSlot::A);
    const std::optional<SlotInfo> info = control->undo_ab()->ab_slots().info(AbSlot::A);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, "VANTA");
    EXPECT_FALSE(info->firmware.empty());
    EXPECT_FALSE(info->stored.empty());

    // The same file, as another box's program would have stored it.
    const auto file = control->undo_ab()->ab_slots().file_of(AbSlot::A);
    DocumentRead read = read_document_file(file);
    ASSERT_TRUE(read.ok());
    nlohmann::ordered_json doc = read.document;
    doc["slot"]["model"] = "ISTRA";
    ASSERT_EQ(write_document_file(file, doc), "");
    change("srcSel=2");
    BoxControl fresh(session.get(), &person, std::filesystem::path(dir.path().toStdString()));
    fresh.undo_ab()->switch_to(AbSlot::A);
    EXPECT_FALSE(fresh.undo_ab()->busy());
    ASSERT_FALSE(person.told.isEmpty());
    EXPECT_TRUE(person.told.last().contains(QStringLiteral("ISTRA")));
    EXPECT_EQ(reread()["context"]["srcSel"], 2);

    doc["slot"]["model"] = "VANTA";
    doc["slot"]["firmware"] = "V0.1";
    ASSERT_EQ(write_document_file(file, doc), "");
    BoxControl again(session.get(), &person, std::filesystem::path(dir.path().toStdString()));
    person.answers = {false};
    again.undo_ab()->switch_to(AbSlot::A);
    ASSERT_FALSE(person.asked.empty());
    EXPECT_TRUE(person.asked.back().text.contains(QStringLiteral("V0.1")));
    EXPECT_FALSE(again.undo_ab()->busy());
    person.answers = {true};
    again.undo_ab()->switch_to(AbSlot::A);
    ASSERT_TRUE(run_until([&] { return !again.undo_ab()->busy(); }));
    EXPECT_EQ(differences(box_before, reread()), "");
}

}  // namespace
