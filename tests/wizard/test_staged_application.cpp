// Applying a configuration in stages: the documents of each stage, the
// progress percents and messages, and the waits between the stages.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "wizard_test_support.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Runs scheduled steps in time order on a virtual clock.
struct VirtualClock {
    struct Pending {
        long due;
        int seq;
        std::function<void()> step;
    };
    long now = 0;
    int seq = 0;
    std::vector<Pending> pending;
    std::vector<int> intervals;

    void install(AudioSetupWizard& w)
    {
        w.schedule_hook = [this](int ms, std::function<void()> step) {
            intervals.push_back(ms);
            pending.push_back({now + ms, seq++, std::move(step)});
        };
    }
    bool step()
    {
        if (pending.empty())
            return false;
        auto next = std::min_element(pending.begin(), pending.end(),
                                     [](auto& a, auto& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
        Pending p = std::move(*next);
        pending.erase(next);
        now = p.due;
        p.step();
        return true;
    }
    void run_all()
    {
        while (step()) { }
    }
};

// What a receiver connected to the wizard's signals sees, with the time.
struct Event {
    long at;
    std::string kind;  // started, progress, json, complete
    int percent = 0;
    std::string text;
};

class StagedApplicationTest : public WizardTest {
protected:
    void start(int channels = 8)
    {
        make_wizard(channels);
        clock.install(*wizard);
        QObject::connect(wizard, &AudioSetupWizard::wizardStarted, [this] {
            events.push_back({clock.now, "started", 0, ""});
        });
        QObject::connect(wizard, &AudioSetupWizard::progressUpdate, [this](int p, const QString& m) {
            events.push_back({clock.now, "progress", p, m.toStdString()});
        });
        QObject::connect(wizard, &AudioSetupWizard::jsonGenerated, [this](const QString& t) {
            events.push_back({clock.now, "json", 0, t.toStdString()});
        });
        QObject::connect(wizard, &AudioSetupWizard::wizardComplete, [this] {
            events.push_back({clock.now, "complete", 0, ""});
        });
        on_message = [this] { events.push_back({clock.now, "message", 0, ""}); };
    }
    std::vector<Event> of_kind(const std::string& kind) const
    {
        std::vector<Event> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [&](const Event& e) { return e.kind == kind; });
        return out;
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.kind);
        return out;
    }

    VirtualClock clock;
    std::vector<Event> events;
};

std::string id_group_driver_zero(int id)
{
    return R"({"id":)" + std::to_string(id) + R"(,"group":0,"driver":0})";
}

TEST_F(StagedApplicationTest, CustomTemplateSendsLeaderInputAndMemberDocumentsExactly)
{
    start(8);
    wizard->apply_all_settings();
    clock.run_all();

    const std::string sub6 = R"({"id":6,"chname":"Subwoofer","driver":1,"group":1,"bandlpfEnable":1,"bandlpfFreq":100,)"
                             R"("bandlpfRolloff":12,"bandhpfEnable":0,"bandhpfFreq":20,"bandhpfRolloff":12,"input":)" +
        mix('M') + "}";
    std::string leader = R"({"context":{"channels":[)";
    for (int id = 0; id < 6; ++id)
        leader += id_group_driver_zero(id) + ",";
    leader += sub6 + "," + id_group_driver_zero(7) +
        R"(],"xovWooferEnable":0,"xovTweeterEnable":0,"xovMidRangeEnable":0,)"
        R"("xovMidRangeHPEnable":0,"xovMidRangeLPEnable":0}})";

    std::string inputs = R"({"context":{"channels":[)";
    for (int id = 0; id < 6; ++id)
        inputs += R"({"id":)" + std::to_string(id) + R"(,"input":)" + mix(id % 2 ? 'R' : 'L') + "},";
    inputs += R"({"id":6,"input":)" + mix('M') + R"(,"chname":"Subwoofer"},{"id":7,"input":)" + mix('M') +
        R"(,"chname":"Subwoofer"}]}})";

    const std::string member = R"({"context":{"channels":[{"id":0},{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},)"
                               R"({"id":6},{"id":7,"driver":1,"group":1}]}})";

    const auto docs = of_kind("json");
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].text, leader);
    EXPECT_EQ(docs[1].text, inputs);
    EXPECT_EQ(docs[2].text, member);

    const auto progress = of_kind("progress");
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& p : progress)
        seen.push_back({p.percent, p.text});
    EXPECT_EQ(seen,
              (std::vector<std::pair<int, std::string>>{{0, "Starting configuration..."},
                                                        {10, "Applying leader configurations..."},
                                                        {90, "Applying input settings..."},
                                                        {100, "Copying Group 1, member 1/1"}}));
}

TEST_F(StagedApplicationTest, ThreeWayRunsSixteenOperationsOnSchedule)
{
    start(8);
    wizard->template_group->button(2)->click();
    wizard->apply_all_settings();
    clock.run_all();

    struct Expected {
        long at;
        int percent;
        std::string message;
    };
    const std::vector<Expected> expected = {
        {0, 0, "Starting configuration..."},       {0, 25, "Applying leader configurations..."},
        {1700, 75, "Applying input settings..."},  {2940, 81, "Copying Group 1, member 1/1"},
        {3440, 87, "Copying Group 2, member 1/1"}, {3940, 93, "Copying Group 3, member 1/1"},
        {4440, 100, "Copying Group 4, member 1/1"}};
    const auto progress = of_kind("progress");
    ASSERT_EQ(progress.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(progress[i].at, expected[i].at) << i;
        EXPECT_EQ(progress[i].percent, expected[i].percent) << i;
        EXPECT_EQ(progress[i].text, expected[i].message) << i;
    }

    // Members join lowest group first: channel 7 (group 1), 5, 3, then 1.
    const auto docs = of_kind("json");
    ASSERT_EQ(docs.size(), 6u);
    const int member_ids[] = {7, 5, 3, 1};
    const int member_groups[] = {1, 2, 3, 4};
    for (int k = 0; k < 4; ++k) {
        const ordered_json doc = ordered_json::parse(docs[2 + k].text);
        for (const auto& ch : doc["context"]["channels"]) {
            if (ch["id"] == member_ids[k])
                EXPECT_EQ(ch.dump(),
                          R"({"id":)" + std::to_string(member_ids[k]) + R"(,"driver":)" +
                              std::to_string(member_groups[k]) + R"(,"group":)" + std::to_string(member_groups[k]) +
                              "}");
            else
                EXPECT_EQ(ch.size(), 1u);
        }
    }

    // Leaders: group 4 on 0, 3 on 2, 2 on 4, 1 on 6; members go out with group 0.
    const ordered_json leader = ordered_json::parse(docs[0].text);
    for (int id = 0; id < 8; ++id) {
        const ordered_json& ch = leader["context"]["channels"][id];
        if (id % 2 == 0)
            EXPECT_TRUE(ch.contains("chname") && ch["group"] == 4 - id / 2) << id;
        else
            EXPECT_EQ(ch.dump(), id_group_driver_zero(id));
    }

    EXPECT_EQ(clock.intervals, (std::vector<int>{1700, 1240, 500, 500, 500, 500, 100, 100}));
    ASSERT_EQ(of_kind("message").size(), 1u);
    EXPECT_EQ(of_kind("message")[0].at, 5140);
    EXPECT_EQ(of_kind("complete")[0].at, 5140);
}

TEST_F(StagedApplicationTest, SuccessMessageComesBeforeCompletionAndTheWizardCloses)
{
    start(8);
    wizard->apply_all_settings();
    clock.run_all();
    const auto order = kinds();
    EXPECT_EQ(order.front(), "started");
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
              (std::vector<std::string>{"message", "complete"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(messages[0].title, "Success");
    EXPECT_EQ(messages[0].text, "Settings have been applied successfully!");
    flush_deletes();
    EXPECT_TRUE(wizard.isNull());
}

TEST_F(StagedApplicationTest, WithoutLeadersOnlyTheInputDocumentGoesOut)
{
    start(4);
    set_outputs(*wizard, {{K_NONE, K_LEFT}, {K_NONE, K_RIGHT}, {K_NONE, K_MONO}, {K_NONE, K_LEFT}});
    wizard->apply_all_settings();
    clock.run_all();
    const auto docs = of_kind("json");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].at, 100);
    EXPECT_EQ(docs[0].text,
              R"({"context":{"channels":[{"id":0,"input":)" + mix('L') + R"(},{"id":1,"input":)" + mix('R') +
                  R"(},{"id":2,"input":)" + mix('M') + R"(},{"id":3,"input":)" + mix('L') + "}]}}");
    const auto progress = of_kind("progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].percent, 100);
    EXPECT_EQ(progress[1].text, "Applying input settings...");
    EXPECT_EQ(clock.intervals, (std::vector<int>{100, 1120, 100, 100}));
}

TEST_F(StagedApplicationTest, GroupsWithTwoMembersCountThemAndLowerGroupsGoFirst)
{
    start(8);
    ordered_json doc = R"({"context":{"channels":[
        {"id":0,"driver":2,"group":2},{"id":1,"driver":1,"group":1},
        {"id":2,"driver":2,"group":2},{"id":3,"driver":2,"group":2},
        {"id":4,"driver":1,"group":1},{"id":5,"driver":1,"group":1},
        {"id":6},{"id":7,"group":0}]}})"_json;
    wizard->apply_config_sequentially(doc);
    clock.run_all();
    std::vector<std::string> copying;
    for (const auto& p : of_kind("progress"))
        if (p.text.rfind("Copying", 0) == 0)
            copying.push_back(p.text);
    EXPECT_EQ(copying,
              (std::vector<std::string>{"Copying Group 1, member 1/2", "Copying Group 1, member 2/2",
                                        "Copying Group 2, member 1/2", "Copying Group 2, member 2/2"}));
    const auto docs = of_kind("json");
    ASSERT_EQ(docs.size(), 6u);  // leaders, inputs (none here), four members
    EXPECT_EQ(docs[1].text,
              R"({"context":{"channels":[{"id":0},{"id":1},{"id":2},{"id":3},{"id":4},{"id":5},{"id":6},{"id":7}]}})");
    EXPECT_EQ(ordered_json::parse(docs[2].text)["context"]["channels"][4].dump(), R"({"id":4,"driver":1,"group":1})");
    EXPECT_EQ(ordered_json::parse(docs[5].text)["context"]["channels"][3].dump(), R"({"id":3,"driver":2,"group":2})");
}

TEST_F(StagedApplicationTest, ClosingHalfWaySendsNothingMoreAndStillReportsCompletion)
{
    start(8);
    wizard->template_group->button(2)->click();
    wizard->apply_all_settings();
    clock.step();  // the input document
    clock.step();  // the first member
    ASSERT_EQ(of_kind("json").size(), 3u);
    wizard->close();
    flush_deletes();
    clock.run_all();
    EXPECT_EQ(of_kind("json").size(), 3u);
    EXPECT_EQ(of_kind("complete").size(), 1u);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(wizard.isNull());
}

TEST_F(StagedApplicationTest, ClosingWhileTheSuccessMessageIsOpenCompletesOnce)
{
    start(8);
    on_message = [this] { wizard->close(); };
    wizard->apply_all_settings();
    clock.run_all();
    EXPECT_EQ(of_kind("complete").size(), 1u);
}

TEST_F(StagedApplicationTest, SecondApplicationWhileOneRunsIsIgnored)
{
    start(8);
    wizard->apply_all_settings();
    wizard->apply_all_settings();
    clock.run_all();
    EXPECT_EQ(of_kind("started").size(), 1u);
    EXPECT_EQ(of_kind("json").size(), 3u);
}

TEST(StagePercent, IsTruncatedAndZeroWithoutOperations)
{
    EXPECT_EQ(stage_percent(0, 0), 0);
    EXPECT_EQ(stage_percent(13, 16), 81);
    EXPECT_EQ(stage_percent(15, 16), 93);
    EXPECT_EQ(stage_percent(9, 10), 90);
    EXPECT_EQ(stage_percent(16, 16), 100);
}

TEST_F(WizardTest, RealTimersKeepTheStagesApartByAtLeastTheirWaits)
{
    make_wizard(8);
    QElapsedTimer elapsed;
    std::vector<qint64> sent;
    qint64 completed_at = -1;
    QObject::connect(wizard, &AudioSetupWizard::jsonGenerated,
                     [&](const QString&) { sent.push_back(elapsed.elapsed()); });
    QSignalSpy complete(wizard, &AudioSetupWizard::wizardComplete);
    on_message = [&] { completed_at = elapsed.elapsed(); };
    elapsed.start();
    wizard->apply_all_settings();
    ASSERT_TRUE(complete.wait(15000));
    ASSERT_EQ(sent.size(), 3u);
    // Custom: one leader (50 + 500 + 1000), eight stage-2 channels (240 + 1000),
    // then 500 after the member and two short hops of 100.
    EXPECT_GE(sent[1] - sent[0], 1550 - 5);
    EXPECT_GE(sent[2] - sent[1], 1240 - 5);
    EXPECT_GE(completed_at - sent[2], 700 - 5);
}

}  // namespace

namespace {

class MalformedDocumentTest : public StagedApplicationTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(MalformedDocumentTest, RunsToTheEndAndAddressesNoChannelWithoutAnId)
{
    start(8);
    wizard->apply_config_sequentially(ordered_json::parse(GetParam()));
    clock.run_all();
    EXPECT_EQ(of_kind("complete").size(), 1u);
    for (const auto& p : of_kind("progress"))
        EXPECT_TRUE(p.percent >= 0 && p.percent <= 100);
    for (const auto& doc : of_kind("json")) {
        for (const auto& ch : ordered_json::parse(doc.text)["context"]["channels"])
            EXPECT_TRUE(ch.empty() || ch["id"].is_number_integer()) << doc.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, MalformedDocumentTest,
                         ::testing::Values(R"(5)", R"({"context":5})", R"({"context":{"channels":{"id":1}}})",
                                           R"({"context":{"channels":[1,"x",null,{"group":1,"chname":"A"},
                          {"id":"2","group":2},{"id":3,"group":"3","input":[]}]}})"));

TEST_F(StagedApplicationTest, EntriesWithoutIdKeepTheirPlaceAsEmptyObjects)
{
    start(8);
    wizard->apply_config_sequentially(
        ordered_json::parse(R"({"context":{"channels":[{"group":1,"chname":"A"},{"id":1,"group":1,"chname":"B"}]}})"));
    clock.run_all();
    const auto docs = of_kind("json");
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].text, R"({"context":{"channels":[{},{"id":1,"group":1,"chname":"B"}]}})");
    EXPECT_EQ(docs[1].text, R"({"context":{"channels":[{},{"id":1,"chname":"B"}]}})");
}

}  // namespace

namespace {

TEST_F(WizardTest, RealTimersStopWhenTheWizardClosesHalfWay)
{
    make_wizard(8);
    QSignalSpy json(wizard, &AudioSetupWizard::jsonGenerated);
    QSignalSpy complete(wizard, &AudioSetupWizard::wizardComplete);
    wizard->apply_all_settings();
    ASSERT_EQ(json.count(), 1);
    wizard->close();
    EXPECT_EQ(complete.count(), 1);
    QTest::qWait(1800);  // past the wait before the input document
    EXPECT_TRUE(wizard.isNull());
    EXPECT_EQ(json.count(), 1);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
