// The undo history: steps, gestures, redo, depth and bulk steps.
#include <functional>

#include <gtest/gtest.h>

#include "undo_history.h"

namespace {

ordered_json band_gain(int channel, int band, double gain)
{
    ordered_json channels = ordered_json::array();
    for (int c = 0; c < channel; ++c)
        channels.push_back({{"id", c}});
    ordered_json bands = ordered_json::array();
    for (int b = 0; b < band; ++b)
        bands.push_back(ordered_json::object());
    bands.push_back({{"gain", gain}});
    channels.push_back({{"id", channel}, {"band", bands}});
    return {{"context", {{"channels", channels}}}};
}

UndoStep gain_step(double from, double to, std::uint64_t gesture, int band = 1)
{
    UndoStep s;
    s.previous = band_gain(2, band, from);
    s.next = band_gain(2, band, to);
    s.gesture = gesture;
    return s;
}

// Undoes every step and returns the last one undone: the oldest kept.
std::optional<UndoStep> oldest_step(UndoHistory& h)
{
    std::optional<UndoStep> last;
    while (auto s = h.undo())
        last = s;
    return last;
}

}  // namespace

TEST(UndoHistory, LabelsSayWhatAStepTouches)
{
    EXPECT_EQ(step_label(band_gain(2, 1, 3.0)), "OUT 3 gain band 2");
    EXPECT_EQ(step_label({{"context", {{"masterVol", -3.0}}}}), "master volume");
    EXPECT_EQ(step_label({{"context", {{"channels", {{{"id", 0}, {"Vol", -3.0}, {"Mute", 1}}}}}}}),
              "OUT 1 mute and 1 more");
    EXPECT_EQ(step_label({{"context", {{"channels", {{{"band", {{{"gain", 1.0}, {"freq", 90}, {"q", 2.0}}}}}}}}}}),
              "OUT 1 band 1");
    EXPECT_EQ(step_label({{"context", {{"channels", {{{"input", {{}, {{"inputGain", 1.0}}}}}}}}}}),
              "OUT 1 input 2 gain");
    EXPECT_EQ(step_label(ordered_json::object()), "no change");
}

TEST(UndoHistory, OneGestureOnTheSameSettingIsOneStep)
{
    UndoHistory h;
    EXPECT_FALSE(h.record(gain_step(0.0, 1.0, 7)));
    EXPECT_TRUE(h.record(gain_step(1.0, 2.0, 7)));
    EXPECT_TRUE(h.record(gain_step(2.0, 3.5, 7)));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.undo_label(), "OUT 3 gain band 2");
    const auto step = h.undo();
    ASSERT_TRUE(step);
    // Undo goes back to where the drag started; redo to where it ended.
    EXPECT_EQ(step->previous, band_gain(2, 1, 0.0));
    EXPECT_EQ(step->next, band_gain(2, 1, 3.5));
}

TEST(UndoHistory, AnotherGestureOrSettingIsAnotherStep)
{
    UndoHistory h;
    h.record(gain_step(0.0, 1.0, 7));
    h.record(gain_step(1.0, 2.0, 8));  // a new drag
    h.record(gain_step(0.0, 1.0, 8, 3));  // the same drag id on another band
    h.record(gain_step(1.0, 2.0, 0, 3));  // no gesture: a step of its own
    h.record(gain_step(2.0, 3.0, 0, 3));
    EXPECT_EQ(h.size(), 5u);
    h.record(gain_step(3.0, 4.0, 9, 3));
    h.close_gesture();
    h.record(gain_step(4.0, 5.0, 9, 3));  // the gesture was ended
    EXPECT_EQ(h.size(), 7u);
}

TEST(UndoHistory, RedoRepeatsUntilSomethingNewIsDone)
{
    UndoHistory h;
    h.record(gain_step(0.0, 1.0, 1));
    h.record(gain_step(1.0, 2.0, 2));
    ASSERT_TRUE(h.undo());
    ASSERT_TRUE(h.undo());
    EXPECT_FALSE(h.undo());
    EXPECT_EQ(h.redo_size(), 2u);
    const auto again = h.redo();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->next, band_gain(2, 1, 1.0));
    // An undone step is never joined by a later one of the same gesture.
    h.record(gain_step(1.0, 9.0, 1));
    EXPECT_EQ(h.size(), 2u);
    EXPECT_FALSE(h.can_redo());
    EXPECT_EQ(h.redo_label(), "");
}

TEST(UndoHistory, KeepsAtLeastAHundredStepsAndDropsTheOldest)
{
    UndoHistory small(10);
    EXPECT_EQ(small.depth(), 100u);
    UndoHistory h(150);
    for (int i = 0; i < 160; ++i)
        h.record(gain_step(i, i + 1, 0));
    EXPECT_EQ(h.size(), 150u);
    const std::optional<UndoStep> oldest = oldest_step(h);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->previous, band_gain(2, 1, 10.0));
}

TEST(UndoHistory, BulkStepsNameTheirBackupAndNeverJoin)
{
    UndoHistory h;
    h.record(gain_step(0.0, 1.0, 5));
    UndoStep load;
    load.label = "Load file settings.json";
    load.gesture = 5;
    load.backup_path = "/data/Backups/2026-12-15_211530_load-file.json";
    EXPECT_FALSE(h.record(load));
    EXPECT_FALSE(h.record(gain_step(1.0, 2.0, 5)));
    ASSERT_EQ(h.size(), 3u);
    h.undo();
    const auto bulk = h.undo();
    ASSERT_TRUE(bulk);
    EXPECT_TRUE(bulk->is_bulk());
    EXPECT_EQ(*bulk->backup_path, "/data/Backups/2026-12-15_211530_load-file.json");
}

namespace {
UndoStep bulk_step(const std::string& path)
{
    UndoStep s;
    s.label = "load file";
    s.backup_path = path;
    return s;
}
}  // namespace

// An operation that sent nothing takes its step back, and the history is as
// it was before: redo steps and the oldest step return.
TEST(UndoHistory, ABulkStepWhoseOperationSentNothingIsWithdrawn)
{
    UndoHistory h(100);
    for (int i = 0; i < 100; ++i)
        h.record(gain_step(i, i + 1, 0));
    h.undo();
    ASSERT_TRUE(h.can_redo());
    h.record(bulk_step("/b/1.json"));
    EXPECT_FALSE(h.can_redo());
    EXPECT_FALSE(h.withdraw_bulk("/b/other.json"));
    EXPECT_TRUE(h.withdraw_bulk("/b/1.json"));
    EXPECT_EQ(h.size(), 99u);
    EXPECT_EQ(h.redo_label(), "OUT 3 gain band 2");
    EXPECT_FALSE(h.withdraw_bulk("/b/1.json"));
    const std::optional<UndoStep> oldest = oldest_step(h);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->previous, band_gain(2, 1, 0.0));
}

TEST(UndoHistory, ABulkStepIsKeptOnceAnythingFollowedIt)
{
    const std::vector<std::function<void(UndoHistory&)>> afterwards = {
        [](UndoHistory& h) { h.record(gain_step(1.0, 2.0, 0)); },
        [](UndoHistory& h) {
            h.undo();
            h.redo();
        },
        [](UndoHistory& h) { h.record(bulk_step("/b/2.json")); },
        [](UndoHistory& h) { h.clear(); },
    };
    for (std::size_t k = 0; k < afterwards.size(); ++k) {
        UndoHistory h;
        h.record(gain_step(0.0, 1.0, 0));
        h.record(bulk_step("/b/1.json"));
        afterwards[k](h);
        EXPECT_FALSE(h.withdraw_bulk("/b/1.json")) << "case " << k;
    }
}

TEST(UndoHistory, AStepThatTouchesNothingIsNotKept)
{
    UndoHistory h;
    UndoStep empty;
    empty.previous = {{"context", {{"channels", {{{"id", 0}}}}}}};
    empty.next = empty.previous;
    EXPECT_FALSE(h.record(empty));
    EXPECT_FALSE(h.can_undo());
}

TEST(UndoHistory, OverlayWritesOneDocumentOverAnother)
{
    const ordered_json base = band_gain(2, 1, 1.0);
    ordered_json over = band_gain(2, 3, -2.0);
    over["context"]["masterVol"] = -5.0;
    const ordered_json both = overlay_documents(base, over);
    EXPECT_EQ(both["context"]["channels"][2]["band"][1]["gain"], 1.0);
    EXPECT_EQ(both["context"]["channels"][2]["band"][3]["gain"], -2.0);
    EXPECT_EQ(both["context"]["masterVol"], -5.0);
}
