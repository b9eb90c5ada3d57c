// A/B slots: stored as files, surviving a restart; a switch is the
// difference; "edited since" follows the box.
#include <fstream>

#include <gtest/gtest.h>

#include "ab_slots.h"
#include "mirror.h"
#include "safety_test_support.h"

namespace fs = std::filesystem;

namespace {

class AbSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { mirror().reset_for_tests(); }
    TempFolder home{"ab"};
};

}  // namespace

TEST_F(AbSlotsTest, ASwitchSendsOnlyTheDifferencesAndSurvivesARestart)
{
    ordered_json a = full_document();
    ordered_json b = a;
    b["context"]["channels"][4]["band"][6]["gain"] = 2.0;
    b["context"]["channels"][0]["Vol"] = -6.0;
    {
        AbSlots slots(home.path);
        EXPECT_FALSE(slots.has(AbSlot::A));
        ASSERT_EQ(slots.store(AbSlot::A, a), "");
        ASSERT_EQ(slots.store(AbSlot::B, b), "");
        EXPECT_EQ(slots.live(), AbSlot::B);
        EXPECT_EQ(slots.other(), AbSlot::A);
    }
    AbSlots after_restart(home.path);
    EXPECT_TRUE(after_restart.has(AbSlot::A));
    EXPECT_TRUE(after_restart.has(AbSlot::B));
    EXPECT_FALSE(after_restart.live());
    const AbSwitch s = after_restart.prepare_switch(AbSlot::B, a);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.diff.count(), 2u);
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{"channel-0-Vol=-6.0",
                                        "channel-4-band-6-enable=1&channel-4-band-6-freq=350&channel-4-band-6-gain=2.0&"
                                        "channel-4-band-6-q=1.0&channel-4-band-6-filter=0"}));
    after_restart.switched(AbSlot::B);
    EXPECT_EQ(after_restart.live(), AbSlot::B);
    EXPECT_TRUE(after_restart.prepare_switch(AbSlot::B, b).requests.empty());
}

TEST_F(AbSlotsTest, EditedSinceFollowsTheBox)
{
    AbSlots slots(home.path);
    ordered_json box = full_document();
    EXPECT_FALSE(slots.edited_since(box));  // no slot is live
    ASSERT_EQ(slots.store(AbSlot::A, box), "");
    EXPECT_FALSE(slots.edited_since(box));
    box["context"]["channels"][1]["Vol"] = -18.96;  // -19.0 on the wire: no edit
    EXPECT_FALSE(slots.edited_since(box));
    box["context"]["channels"][1]["Vol"] = -12.0;
    EXPECT_TRUE(slots.edited_since(box));
    // Storing again replaces the slot's file.
    ASSERT_EQ(slots.store(AbSlot::A, box), "");
    EXPECT_FALSE(slots.edited_since(box));
    EXPECT_EQ(slots.read(AbSlot::A).document, box);
}

TEST_F(AbSlotsTest, AnEmptyOrDamagedSlotIsReportedAndNothingIsSent)
{
    AbSlots slots(home.path);
    AbSwitch s = slots.prepare_switch(AbSlot::A, full_document());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, "Slot A is empty.");
    ASSERT_EQ(slots.store(AbSlot::B, full_document(1)), "");
    std::ofstream(slots.file_of(AbSlot::B), std::ios::binary | std::ios::trunc) << "{\"context\": {\"chan";
    s = slots.prepare_switch(AbSlot::B, full_document());
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find("slot-b.json"), std::string::npos) << s.error;
    EXPECT_TRUE(s.requests.empty());
    EXPECT_TRUE(slots.edited_since(full_document()));  // the live slot cannot be read
}

TEST_F(AbSlotsTest, AStoreThatCannotBeWrittenSaysWhy)
{
    std::ofstream(home.path / "AB") << "a file in the way";
    AbSlots slots(home.path);
    const std::string error = slots.store(AbSlot::A, full_document());
    EXPECT_NE(error.find("Slot A was not stored"), std::string::npos) << error;
    EXPECT_FALSE(slots.live());
    EXPECT_NE(AbSlots(home.path / "x").store(AbSlot::B, ordered_json::array()).find("not a configuration"),
              std::string::npos);
}
