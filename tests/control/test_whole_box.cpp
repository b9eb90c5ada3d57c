// Whole-box backups on the simulated box: every preset read back with its
// name, the live settings put back, and a backup put back whole.
#include <QFile>

#include <gtest/gtest.h>

#include "control_test_support.h"
#include "document_file.h"
#include "parser.h"
#include "utils.h"
#include "whole_box.h"

namespace {

class WholeBoxTest : public ControlOnTheBox, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ControlOnTheBox::SetUp();
        if (HasFatalFailure())
            return;
        if (GetParam() != 1) {
            sim::set_model(GetParam());
            sim::BoxState s = sim::box_state();
            s.model_id = GetParam();
            sim::set_box_state(s);
        }
        clear_preset_name_cache_for_tests();
        // The live settings differ from every preset.
        ASSERT_TRUE(session->wait(session->send_request("masterVol=-21.5&channel-0-Vol=-7", Origin::Program), 5000)
                        .complete);
        ASSERT_TRUE(session->wait(session->read_state(), 5000).complete);
        before = sim::box_state();
    }

    QString whole_box_backup(const QString& reason = QStringLiteral("test"))
    {
        bool ended = false;
        bool went_on = false;
        QString path;
        person.answers = {true};
        control->back_up_whole_box(reason, true, [&](bool go_on, const QString& p) {
            went_on = go_on;
            path = p;
            ended = true;
        });
        EXPECT_TRUE(run_until([&] { return ended; }, 60000));
        EXPECT_TRUE(went_on);
        return path;
    }

    static ordered_json read(const QString& path)
    {
        const DocumentRead r = read_document_file(path_from_utf8(path.toStdString()));
        EXPECT_TRUE(r.ok()) << r.error;
        return r.document;
    }

    // A preset's settings as the box holds them, read back through a recall
    // on a second simulated box state: compared where the document is exact.
    static void expect_preset_document(const sim::Settings& box, const ordered_json& doc, int outputs)
    {
        const ordered_json& ctx = doc["context"];
        EXPECT_DOUBLE_EQ(ctx["masterVol"].get<double>(), (int(box.master_vol_code) - 1000) / 10.0);
        ASSERT_EQ(ctx["channels"].size(), std::size_t(outputs));
        for (int c = 0; c < outputs; ++c)
            EXPECT_DOUBLE_EQ(ctx["channels"][c]["Vol"].get<double>(), (int(box.channels[c].vol_code) - 1000) / 10.0)
                << "OUT " << c + 1;
    }

    // The settings of the outputs the model has (a four-output box keeps
    // the other four as they come).
    bool same(const sim::Settings& a, const sim::Settings& b) const
    {
        if (a.source != b.source || a.master_vol_code != b.master_vol_code || a.master_mute != b.master_mute ||
            !(a.bass == b.bass))
            return false;
        for (int c = 0; c < outputs(); ++c)
            if (!(a.channels[c] == b.channels[c]))
                return false;
        return true;
    }
    int outputs() const { return GetParam() == 2 ? 4 : 8; }

    sim::BoxState before;
};

TEST_P(WholeBoxTest, HoldsEveryPresetWithItsNameAndPutsTheLiveSettingsBack)
{
    const QString path = whole_box_backup();
    ASSERT_FALSE(path.isEmpty());
    std::printf("whole-box backup with the simulator (model %d): %.0f ms\n", GetParam(), control->last_whole_box_ms());
    // Asked first, with the time and the sound named.
    ASSERT_EQ(person.asked.size(), 1u);
    EXPECT_TRUE(person.asked[0].text.contains(QStringLiteral("sound changes")));

    const ordered_json doc = read(path);
    const WholeBoxPresets presets = presets_of(doc);
    ASSERT_TRUE(presets.ok()) << presets.error;
    ASSERT_EQ(presets.presets.size(), 6u);
    const int outputs = GetParam() == 2 ? 4 : 8;
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(presets.presets[n - 1].index, n);
        EXPECT_EQ(presets.presets[n - 1].name, before.presets[n - 1].name);
        expect_preset_document(before.presets[n - 1].settings, presets.presets[n - 1].document, outputs);
    }
    // The live part is the box as it was, and the box holds it again.
    expect_preset_document(before.live, doc, outputs);
    const sim::BoxState after = sim::box_state();
    EXPECT_TRUE(same(after.live, before.live));
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(after.presets[p].name, before.presets[p].name);
        EXPECT_TRUE(same(after.presets[p].settings, before.presets[p].settings)) << "preset " << p + 1;
    }
    EXPECT_TRUE(session->state_current());
}

TEST_P(WholeBoxTest, RestorePutsEveryPresetBackThenTheLiveSettings)
{
    const QString path = whole_box_backup();
    ASSERT_FALSE(path.isEmpty());
    // Presets and names gone, as after a factory reset.
    sim::set_box_state(sim::factory_state(GetParam(), before.version));
    ASSERT_TRUE(session->wait(session->read_state(), 5000).complete);

    person.answers = {true};
    bool ended = false;
    Outcome outcome;
    control->restore_whole_box(path, [&](const Outcome& o) {
        outcome = o;
        ended = true;
    });
    ASSERT_TRUE(run_until([&] { return ended; }, 90000));
    EXPECT_TRUE(outcome.ok()) << outcome.message.toStdString();
    const sim::BoxState after = sim::box_state();
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p + 1);
        EXPECT_EQ(after.presets[p].name, before.presets[p].name);
        EXPECT_TRUE(same(after.presets[p].settings, before.presets[p].settings));
    }
    EXPECT_TRUE(same(after.live, before.live));
    EXPECT_FALSE(outcome.backup.isEmpty());
}

TEST_P(WholeBoxTest, StoringOverAPresetKeepsItsOldSettingsInTheBackups)
{
    bool ended = false;
    Outcome outcome;
    control->save_preset_keeping_old(4, [&](const Outcome& o) {
        outcome = o;
        ended = true;
    });
    ASSERT_TRUE(run_until([&] { return ended; }, 60000));
    ASSERT_TRUE(outcome.ok()) << outcome.message.toStdString();
    const ordered_json kept = read(outcome.backup);
    const WholeBoxPresets presets = presets_of(kept);
    ASSERT_EQ(presets.presets.size(), 1u);
    EXPECT_EQ(presets.presets[0].index, 4);
    EXPECT_EQ(presets.presets[0].name, "Night");
    expect_preset_document(before.presets[3].settings, presets.presets[0].document, GetParam() == 2 ? 4 : 8);
    const sim::BoxState after = sim::box_state();
    EXPECT_TRUE(same(after.presets[3].settings, before.live));  // stored: the live settings
    EXPECT_TRUE(same(after.live, before.live));
}

TEST_P(WholeBoxTest, ANoToTheQuestionReadsNothing)
{
    person.answers = {false};
    sim::clear_frame_log();
    bool ended = false, went_on = true;
    control->back_up_whole_box(QStringLiteral("test"), true, [&](bool go_on, const QString&) {
        went_on = go_on;
        ended = true;
    });
    ASSERT_TRUE(ended);
    EXPECT_FALSE(went_on);
    EXPECT_TRUE(sim::frames_written().empty());
}

INSTANTIATE_TEST_SUITE_P(BothModels, WholeBoxTest, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "ISTRA" : "VANTA"; });

class FactoryResetPresetsTest : public ControlOnTheBox { };

TEST_F(FactoryResetPresetsTest, BackingUpThePresetsFirstKeepsThemBeforeTheReset)
{
    struct ChoosingPerson : RecordingPerson {
        ResetChoice factory_reset_choice() override { return ResetChoice::BackUpPresetsFirst; }
    };
    ChoosingPerson chooser;
    BoxControl ctl(session.get(), &chooser, std::filesystem::path(dir.path().toStdString()));
    clear_preset_name_cache_for_tests();
    ASSERT_TRUE(session->wait(session->read_state(), 5000).complete);
    const sim::BoxState before = sim::box_state();
    bool ended = false;
    Outcome outcome;
    ctl.factory_reset([&](const Outcome& o) {
        outcome = o;
        ended = true;
    });
    ASSERT_TRUE(run_until([&] { return ended; }, 60000));
    ASSERT_TRUE(outcome.ok());
    // The reset happened, and its backup holds the presets of before.
    EXPECT_EQ(sim::box_state().presets[1].name, "Preset 2");
    const DocumentRead r = read_document_file(path_from_utf8(outcome.backup.toStdString()));
    ASSERT_TRUE(r.ok()) << r.error;
    const WholeBoxPresets presets = presets_of(r.document);
    ASSERT_EQ(presets.presets.size(), 6u);
    EXPECT_EQ(presets.presets[1].name, before.presets[1].name);
    // No question beyond the reset's own: the choice was the answer.
    EXPECT_TRUE(chooser.asked.empty());
}

}  // namespace

namespace {

// A store asked for by the page keeps the old preset first, as the preset
// manager's does; the command line's raw requests are its own (checked there).
TEST_F(FactoryResetPresetsTest, APageStoreOverAPresetKeepsTheOldOne)
{
    clear_preset_name_cache_for_tests();
    ASSERT_TRUE(session->wait(session->read_state(), 5000).complete);
    const sim::BoxState before = sim::box_state();
    bool ended = false;
    Outcome outcome;
    control->apply_change("presetSave=2", Origin::Page, [&](const Outcome& o) {
        outcome = o;
        ended = true;
    });
    ASSERT_TRUE(run_until([&] { return ended; }, 60000));
    ASSERT_TRUE(outcome.ok()) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.backup.endsWith(QStringLiteral("_preset-2-before-save.json"))) << outcome.backup.toStdString();
    const DocumentRead r = read_document_file(path_from_utf8(outcome.backup.toStdString()));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.document["presets"][0]["name"], "Music");
    EXPECT_TRUE(sim::box_state().presets[1].settings == before.live);
}

}  // namespace
