// The configuration document and the detail lines built from the answers:
// exact text (key order, integer and decimal numbers) for every template,
// mixed drivers, each bass boost and crossovers switched off.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include "wizard_test_support.h"

namespace {

using Answer = std::function<void(AudioSetupWizard&)>;

// One row of the parameterised test: `answer` runs on a wizard just made with `channels` outputs,
// then the dumped JSON is compared with `document` as text and the wizard's crossover_details with
// `details`, order included. `name` ends up in the test's name, so gtest needs it unique and made
// of letters, digits and underscores.
struct GenerationCase {
    std::string name;
    int channels;
    Answer answer;
    std::string document;
    std::vector<std::string> details;
};

// The button is looked up when the answer runs, because the group belongs to the wizard passed in.
// click() would not do here: Qt ignores it on a disabled button.
Answer pick_template(int id)
{
    // The template itself, also where its tile is disabled (3-Way on four outputs).
    return [id](AudioSetupWizard& w) { w.apply_template(w.template_group->button(id)); };
}

// The rows are copied into the lambda because it runs inside a test, after the list written in
// cases() is gone.
Answer outputs(std::vector<OutputAnswer> rows)
{
    return [rows](AudioSetupWizard& w) { set_outputs(w, rows); };
}

// Runs two answers in order on the same wizard; nesting chains more, as in then(then(template,
// crossovers off), boost). The order matters where one answer undoes another.
Answer then(Answer first, Answer second)
{
    return [first, second](AudioSetupWizard& w) {
        first(w);
        second(w);
    };
}

// Ticks the bass boost, picks one of the options 1 to 4 and chooses which driver type gets it.
// Only outputs with that driver are expected to carry the band, so "Woofer" on the custom template
// adds none.
Answer boost(int option, const std::string& type)
{
    return [option, type](AudioSetupWizard& w) {
        w.bass_boost_var->setChecked(true);
        // Option 0 ticks the boost but leaves the group without a choice;
        // BoostWithoutChosenOptionAddsNoBand needs exactly that state.
        if (option > 0)
            w.bass_boost_selection->button(option)->click();
        w.boost_output_type->setCurrentText(QString::fromStdString(type));
    };
}

// Has to follow a template in a chain, not precede it, because applying a template ticks this box
// again.
Answer crossovers_off()
{
    return [](AudioSetupWizard& w) { w.crossover_help_var->setChecked(false); };
}

// Detail lines count channels from 1 while the document counts from 0, so CH7 and CH8 here are
// entries 6 and 7 of custom_channels().
const std::vector<std::string> custom_details = {low_pass("Subwoofer", 7, 100), low_pass("Subwoofer", 8, 100)};

// Expected channels of the custom template on eight outputs: six placeholders alternating left and
// right, then two mono subwoofers with a low pass at 100 Hz and no high pass. Both subwoofers get
// the same `sub_band`, since a boost applies to each output of its type.
std::vector<std::string> custom_channels(const std::string& sub_band = "")
{
    return {placeholder(0, 'L'),
            placeholder(1, 'R'),
            placeholder(2, 'L'),
            placeholder(3, 'R'),
            placeholder(4, 'L'),
            placeholder(5, 'R'),
            full(6, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M', sub_band),
            full(7, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M', sub_band)};
}

// `filter` goes into the document and `type` into the detail lines, so the two must name the same
// filter: 0 goes with Peak, 2 with Low Shelf. Option 4 at 60 Hz and +3 dB expects, for CH7 and
// then CH8, the 100 Hz low pass followed by the Low Shelf line.
GenerationCase custom_with_boost(int option, int filter, const std::string& type, int freq, int gain)
{
    return {"CustomBoostOption" + std::to_string(option),
            8,
            then(pick_template(0), boost(option, "Subwoofer")),
            config_doc(custom_channels(band(filter, freq, gain)), {0, 0, 0, 0, 0}),
            {low_pass("Subwoofer", 7, 100), boost_line(type, "Subwoofer", 7, freq, gain), low_pass("Subwoofer", 8, 100),
             boost_line(type, "Subwoofer", 8, freq, gain)}};
}

// Order within `details` counts: outputs ascend, a woofer lists its low pass before its high pass,
// a midrange the other way round, and a boost line comes last for its output.
std::vector<GenerationCase> cases()
{
    // In full() the low pass comes before the high pass. With a midrange the splits are 5000 and
    // 500 Hz, without one tweeter and woofer meet at 3500 Hz, and a woofer gets its 100 Hz high
    // pass only where a subwoofer exists. A lone midrange still gets both filters. Of the five
    // flags passed to config_doc, the first two are 1 here where a tweeter is crossed over and the
    // last three where a midrange is; a subwoofer crossing sets none.
    return {
        {"CustomOnEightOutputs", 8, pick_template(0), config_doc(custom_channels(), {0, 0, 0, 0, 0}), custom_details},
        {"TwoWayOnEightOutputs",
         8,
         pick_template(1),
         config_doc({full(0, "L Tweeter", 4, K_LPF_OFF, {1, 3500}, 'L'),
                     full(1, "R Tweeter", 4, K_LPF_OFF, {1, 3500}, 'R'),
                     full(2, "L Woofer", 2, {1, 3500}, {1, 100}, 'L'), full(3, "R Woofer", 2, {1, 3500}, {1, 100}, 'R'),
                     placeholder(4, 'L'), placeholder(5, 'R'), full(6, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M'),
                     full(7, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M')},
                    {1, 1, 0, 0, 0}),
         {high_pass("L Tweeter", 1, 3500), high_pass("R Tweeter", 2, 3500), low_pass("L Woofer", 3, 3500),
          high_pass("L Woofer", 3, 100), low_pass("R Woofer", 4, 3500), high_pass("R Woofer", 4, 100),
          low_pass("Subwoofer", 7, 100), low_pass("Subwoofer", 8, 100)}},
        {"ThreeWayOnEightOutputs",
         8,
         pick_template(2),
         config_doc(
             {full(0, "L Tweeter", 4, K_LPF_OFF, {1, 5000}, 'L'), full(1, "R Tweeter", 4, K_LPF_OFF, {1, 5000}, 'R'),
              full(2, "L Midrange", 3, {1, 5000}, {1, 500}, 'L'), full(3, "R Midrange", 3, {1, 5000}, {1, 500}, 'R'),
              full(4, "L Woofer", 2, {1, 500}, {1, 100}, 'L'), full(5, "R Woofer", 2, {1, 500}, {1, 100}, 'R'),
              full(6, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M'), full(7, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M')},
             {1, 1, 1, 1, 1}),
         {high_pass("L Tweeter", 1, 5000), high_pass("R Tweeter", 2, 5000), high_pass("L Midrange", 3, 500),
          low_pass("L Midrange", 3, 5000), high_pass("R Midrange", 4, 500), low_pass("R Midrange", 4, 5000),
          low_pass("L Woofer", 5, 500), high_pass("L Woofer", 5, 100), low_pass("R Woofer", 6, 500),
          high_pass("R Woofer", 6, 100), low_pass("Subwoofer", 7, 100), low_pass("Subwoofer", 8, 100)}},
        {"TwoWayOnFourOutputsHasNoSubwooferCrossing",
         4,
         pick_template(1),
         config_doc(
             {full(0, "L Tweeter", 4, K_LPF_OFF, {1, 3500}, 'L'), full(1, "R Tweeter", 4, K_LPF_OFF, {1, 3500}, 'R'),
              full(2, "L Woofer", 2, {1, 3500}, K_HPF_OFF, 'L'), full(3, "R Woofer", 2, {1, 3500}, K_HPF_OFF, 'R')},
             {1, 1, 0, 0, 0}),
         {high_pass("L Tweeter", 1, 3500), high_pass("R Tweeter", 2, 3500), low_pass("L Woofer", 3, 3500),
          low_pass("R Woofer", 4, 3500)}},
        {"ThreeWayOnFourOutputsChangesNothing",
         4,
         then(pick_template(1), pick_template(2)),
         config_doc({placeholder(0, 'L'), placeholder(1, 'L'), placeholder(2, 'L'), placeholder(3, 'L')},
                    {0, 0, 0, 0, 0}),
         {}},
        {"MixedDriversWithMidrange",
         4,
         outputs({{K_WOOF, K_LEFT}, {K_TWEET, K_RIGHT}, {K_NONE, K_MONO}, {K_MID, K_MONO}}),
         config_doc({full(0, "L Woofer", 2, {1, 500}, K_HPF_OFF, 'L'),
                     full(1, "R Tweeter", 4, K_LPF_OFF, {1, 5000}, 'R'), placeholder(2, 'M'),
                     full(3, "Midrange", 3, {1, 5000}, {1, 500}, 'M')},
                    {1, 1, 1, 1, 1}),
         {low_pass("L Woofer", 1, 500), high_pass("R Tweeter", 2, 5000), high_pass("Midrange", 4, 500),
          low_pass("Midrange", 4, 5000)}},
        {"LoneMidrangeGetsBothFilters",
         4,
         outputs({{K_NONE, K_LEFT}, {K_MID, K_RIGHT}, {K_NONE, K_RIGHT}, {K_NONE, K_MONO}}),
         config_doc({placeholder(0, 'L'), full(1, "R Midrange", 3, {1, 5000}, {1, 500}, 'R'), placeholder(2, 'R'),
                     placeholder(3, 'M')},
                    {0, 0, 1, 1, 1}),
         {high_pass("R Midrange", 2, 500), low_pass("R Midrange", 2, 5000)}},
        custom_with_boost(1, 0, "Peak", 80, 3),
        custom_with_boost(2, 0, "Peak", 80, 6),
        custom_with_boost(3, 2, "Low Shelf", 100, 3),
        custom_with_boost(4, 2, "Low Shelf", 60, 3),
        {"WooferBoostOnTwoWay",
         8,
         then(pick_template(1), boost(3, "Woofer")),
         config_doc({full(0, "L Tweeter", 4, K_LPF_OFF, {1, 3500}, 'L'),
                     full(1, "R Tweeter", 4, K_LPF_OFF, {1, 3500}, 'R'),
                     full(2, "L Woofer", 2, {1, 3500}, {1, 100}, 'L', band(2, 100, 3)),
                     full(3, "R Woofer", 2, {1, 3500}, {1, 100}, 'R', band(2, 100, 3)), placeholder(4, 'L'),
                     placeholder(5, 'R'), full(6, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M'),
                     full(7, "Subwoofer", 1, {1, 100}, K_HPF_OFF, 'M')},
                    {1, 1, 0, 0, 0}),
         {high_pass("L Tweeter", 1, 3500), high_pass("R Tweeter", 2, 3500), low_pass("L Woofer", 3, 3500),
          high_pass("L Woofer", 3, 100), boost_line("Low Shelf", "L Woofer", 3, 100, 3), low_pass("R Woofer", 4, 3500),
          high_pass("R Woofer", 4, 100), boost_line("Low Shelf", "R Woofer", 4, 100, 3), low_pass("Subwoofer", 7, 100),
          low_pass("Subwoofer", 8, 100)}},
        {"WooferBoostWithoutWoofersAddsNoBand", 8, then(pick_template(0), boost(1, "Woofer")),
         config_doc(custom_channels(), {0, 0, 0, 0, 0}), custom_details},
        {"BoostWithoutChosenOptionAddsNoBand", 8, then(pick_template(0), boost(0, "Subwoofer")),
         config_doc(custom_channels(), {0, 0, 0, 0, 0}), custom_details},
        {"CrossoversOffKeepDefaultsButBoostStays",
         8,
         then(then(pick_template(1), crossovers_off()), boost(1, "Subwoofer")),
         config_doc({full(0, "L Tweeter", 4, K_LPF_OFF, K_HPF_OFF, 'L'),
                     full(1, "R Tweeter", 4, K_LPF_OFF, K_HPF_OFF, 'R'),
                     full(2, "L Woofer", 2, K_LPF_OFF, K_HPF_OFF, 'L'),
                     full(3, "R Woofer", 2, K_LPF_OFF, K_HPF_OFF, 'R'), placeholder(4, 'L'), placeholder(5, 'R'),
                     full(6, "Subwoofer", 1, K_LPF_OFF, K_HPF_OFF, 'M', band(0, 80, 3)),
                     full(7, "Subwoofer", 1, K_LPF_OFF, K_HPF_OFF, 'M', band(0, 80, 3))},
                    {0, 0, 0, 0, 0}),
         {boost_line("Peak", "Subwoofer", 7, 80, 3), boost_line("Peak", "Subwoofer", 8, 80, 3)}},
        {"AllOutputsFullRangeGiveOnlyPlaceholders",
         4,
         outputs({{K_NONE, K_LEFT}, {K_NONE, K_RIGHT}, {K_NONE, K_MONO}, {K_NONE, K_LEFT}}),
         config_doc({placeholder(0, 'L'), placeholder(1, 'R'), placeholder(2, 'M'), placeholder(3, 'L')},
                    {0, 0, 0, 0, 0}),
         {}},
    };
}

class GenerationTest : public WizardTest, public ::testing::WithParamInterface<GenerationCase> { };

TEST_P(GenerationTest, DocumentAndDetailLinesMatchExactly)
{
    const GenerationCase& c = GetParam();
    make_wizard(c.channels);
    c.answer(*wizard);
    // ordered_json keeps the keys in the order they were inserted, so the text comparison below
    // also pins the key order; plain nlohmann::json would sort them.
    const nlohmann::ordered_json doc = wizard->generate_configuration();
    EXPECT_EQ(doc.dump(), c.document);
    // generate_configuration() fills these lines as a side effect, so they are read after the
    // call.
    EXPECT_EQ(wizard->crossover_details, c.details);
}

// The lambda makes the row's name the last part of the test name, so a single row can be picked
// with a gtest filter.
INSTANTIATE_TEST_SUITE_P(AnswerSets, GenerationTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(WizardTest, DetailLinesReadAsWrittenForTheUser)
{
    make_wizard(8);
    boost(2, "Subwoofer")(*wizard);
    wizard->generate_configuration();
    // Written out rather than built by the helpers, so the wording itself is pinned, with the
    // lines grouped by output and not by filter.
    const std::vector<std::string> expected = {
        "A Low Pass Filter was applied to the Subwoofer (CH7) at 100 Hz with a LR -24dB/Oct slope.",
        "A Peak filter was applied to the Subwoofer (CH7) at 80 Hz with +6dB gain.",
        "A Low Pass Filter was applied to the Subwoofer (CH8) at 100 Hz with a LR -24dB/Oct slope.",
        "A Peak filter was applied to the Subwoofer (CH8) at 80 Hz with +6dB gain."};
    EXPECT_EQ(wizard->crossover_details, expected);
}

TEST_F(WizardTest, EveryGenerationRebuildsTheDetailLines)
{
    make_wizard(8);
    wizard->generate_configuration();
    // A second run must give the same two lines, not four.
    wizard->generate_configuration();
    EXPECT_EQ(wizard->crossover_details, custom_details);
    wizard->crossover_help_var->setChecked(false);
    // With crossovers off and no boost nothing is applied, so lines left from the previous run
    // would show up here.
    wizard->generate_configuration();
    EXPECT_TRUE(wizard->crossover_details.empty());
}

TEST_F(WizardTest, NewWizardStartsInTheCustomStateWithCrossoversOn)
{
    make_wizard(8);
    EXPECT_EQ(wizard->template_group->checkedId(), 0);
    EXPECT_TRUE(wizard->crossover_help_var->isChecked());
    EXPECT_EQ(current_outputs(*wizard), template_answers(0, 8));
    EXPECT_FALSE(wizard->bass_boost_var->isChecked());
    EXPECT_EQ(wizard->bass_boost_selection->checkedId(), -1);
    EXPECT_EQ(wizard->boost_output_type->currentText(), "Subwoofer");
}

TEST_F(WizardTest, EveryTemplateSwitchesCrossoversBackOn)
{
    for (int channels : {8, 4}) {
        make_wizard(channels);
        for (int id : {0, 1, 2}) {
            // Unticked before each template, so the check below can pass only if apply_template
            // ticked it again.
            wizard->crossover_help_var->setChecked(false);
            wizard->apply_template(wizard->template_group->button(id));
            EXPECT_TRUE(wizard->crossover_help_var->isChecked()) << channels << " template " << id;
            EXPECT_EQ(current_outputs(*wizard), template_answers(id, channels));
        }
        delete wizard.data();
    }
}

TEST_F(WizardTest, HandEditsDoNotChangeTheSelectedTemplate)
{
    make_wizard(8);
    wizard->template_group->button(2)->click();
    // The checked tile thus tells which template was picked last, not what the outputs hold now.
    wizard->selection_vars[0].first->setCurrentText("Woofer");
    EXPECT_EQ(wizard->template_group->checkedId(), 2);
}

TEST(WizardTables, DisplayListsAreIndexedByValue)
{
    using T = WizardTables;
    // The constants are used as positions in these lists, so an entry inserted or moved would
    // shift the text shown for the values after it.
    EXPECT_EQ(T::eq_types[T::K_LOW_SHELF], "Low Shelf");
    EXPECT_EQ(T::eq_types[T::K_HIGH_PASS], "High Pass");
    EXPECT_EQ(T::slope_types.size(), 14u);
    EXPECT_EQ(T::slope_types[T::K_SLOPE_LR24], "LR -24dB/Oct");
    EXPECT_EQ(T::slope_types[T::K_SLOPE_BS12], "BS -12dB/Oct");
    EXPECT_EQ(T::driver_types[T::K_DRV_TWEETER], "Tweeter");
    EXPECT_EQ(T::input_options, (std::vector<std::string>{"Left (In1)", "Right(In2)", "Mono"}));
}

}  // namespace
