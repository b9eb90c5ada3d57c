// The five pages: the button row of each page, moving back and forth with
// the answers kept, the summary text, the source buttons, the factory reset
// button, the bass boost section, pictures and font.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include "wizard_test_support.h"

namespace {

QStringList nav_texts(const AudioSetupWizard& w)
{
    QStringList out;
    for (QPushButton* b : w.nav_buttons)
        out << b->text();
    return out;
}

// Clicks by text, as a user would, and returns at once: the click may change the page and with it
// the row being looped over. Needs a void return type because of FAIL().
void press(AudioSetupWizard& w, const QString& text)
{
    for (QPushButton* b : w.nav_buttons) {
        if (b->text() == text) {
            b->click();
            return;
        }
    }
    FAIL() << "no navigation button " << text.toStdString() << " on page " << w.stack->currentIndex();
}

// Summary of a new eight-output wizard: the custom state with its two subwoofer crossovers. Output
// numbers start at 1 and outputs without a driver show no side. The bullets are given as UTF-8
// bytes, hence fromUtf8; the text is compared as a whole, so blank lines and indents count.
const QString first_summary = QString::fromUtf8(
    "=== Audio Setup Configuration Summary ===\n"
    "\n"
    "Channel Configuration:\n"
    "  Channel 1: None/Full_Range\n"
    "  Channel 2: None/Full_Range\n"
    "  Channel 3: None/Full_Range\n"
    "  Channel 4: None/Full_Range\n"
    "  Channel 5: None/Full_Range\n"
    "  Channel 6: None/Full_Range\n"
    "  Channel 7: Subwoofer - Mono\n"
    "  Channel 8: Subwoofer - Mono\n"
    "\n"
    "Applied Filters:\n"
    "  \xe2\x80\xa2 A Low Pass Filter was applied to the Subwoofer (CH7) at 100 Hz with a LR -24dB/Oct slope.\n"
    "  \xe2\x80\xa2 A Low Pass Filter was applied to the Subwoofer (CH8) at 100 Hz with a LR -24dB/Oct slope.\n"
    "\n"
    "Configuration is ready to be saved or applied.");

TEST_F(WizardTest, FourTimesNextReachesTheSummaryOfANewWizard)
{
    make_wizard(8);
    EXPECT_EQ(wizard->windowTitle(), "Audio Setup Wizard");
    EXPECT_EQ(wizard->stack->count(), 2);
    // A new wizard holds only the first two pages; going on from the second one adds the other
    // three, which lifts the limit from 2 to 5.
    EXPECT_EQ(wizard->current_page_limit, 2);
    for (int i = 0; i < 4; ++i)
        press(*wizard, "Next");
    EXPECT_EQ(wizard->stack->currentIndex(), 4);
    EXPECT_EQ(wizard->current_page_limit, 5);
    EXPECT_EQ(wizard->summary_text->toPlainText(), first_summary);
}

TEST_F(WizardTest, EachPageOffersItsOwnButtons)
{
    make_wizard(8);
    // isVisible() is false for each child of a window that has not been shown, so the checks below
    // need this.
    wizard->show();
    const std::vector<QStringList> expected = {{"Next"},
                                               {"Previous", "Next"},
                                               {"Previous", "Next"},
                                               {"Previous", "Next"},
                                               {"Previous", "Save Preset File", "Apply All Settings"}};
    for (int page = 0; page < 5; ++page) {
        EXPECT_EQ(wizard->stack->currentIndex(), page);
        EXPECT_EQ(nav_texts(*wizard), expected[page]) << "page " << page;
        QCoreApplication::processEvents();
        for (int other = 0; other < 5; ++other) {
            // The pages live in two lists: indexes 0 and 1 in `pages`, 2 to 4 in additional_pages,
            // so page 3 is additional_pages[1].
            QWidget* w = other < 2 ? wizard->pages[other] : wizard->additional_pages[other - 2];
            EXPECT_EQ(w->isVisible(), other == page) << "page " << other << " on page " << page;
        }
        for (QPushButton* b : wizard->nav_buttons) {
            EXPECT_TRUE(b->isVisible());
            EXPECT_TRUE(b->font().bold());
            EXPECT_GE(b->minimumWidth(), 150);
            EXPECT_GE(b->minimumHeight(), 48);
        }
        if (page < 4)
            press(*wizard, "Next");
    }
    for (int page = 4; page > 0; --page)
        press(*wizard, "Previous");
    EXPECT_EQ(wizard->stack->currentIndex(), 0);
    EXPECT_EQ(nav_texts(*wizard), expected[0]);
}

TEST_F(WizardTest, NextAndPreviousDoNothingAtTheEnds)
{
    make_wizard(8);
    wizard->previous_step();
    EXPECT_EQ(wizard->stack->currentIndex(), 0);
    wizard->next_step();
    wizard->next_step();  // page 1 is the last reachable page until the full wizard opens
    EXPECT_EQ(wizard->stack->currentIndex(), 1);
    // Opens the full wizard and moves to index 2, so two of the three steps below reach the
    // summary and the third has to do nothing.
    wizard->continue_to_full_wizard();
    wizard->next_step();
    wizard->next_step();
    wizard->next_step();
    EXPECT_EQ(wizard->stack->currentIndex(), 4);
}

TEST_F(WizardTest, GoingBackAndForthKeepsAnswersAndFivePages)
{
    make_wizard(8);
    for (int i = 0; i < 2; ++i)
        press(*wizard, "Next");
    wizard->template_group->button(1)->click();
    // A change by hand on top of the template, so that applying the template again on the way back
    // would be noticed. Template 1 has no midrange on the fifth output.
    wizard->selection_vars[4].first->setCurrentText("Midrange");
    // Comes after the template, which would tick the box again.
    wizard->crossover_help_var->setChecked(false);
    const auto answers = current_outputs(*wizard);

    press(*wizard, "Previous");
    EXPECT_EQ(wizard->stack->currentIndex(), 1);
    press(*wizard, "Next");
    EXPECT_EQ(wizard->stack->currentIndex(), 2);
    // Passing the second page again must reuse the pages already made; new ones would raise the
    // count and lose the answers.
    EXPECT_EQ(wizard->stack->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(wizard->stack->widget(i), i < 2 ? wizard->pages[i] : wizard->additional_pages[i - 2]);
    EXPECT_EQ(current_outputs(*wizard), answers);
    EXPECT_FALSE(wizard->crossover_help_var->isChecked());
    EXPECT_EQ(wizard->template_group->checkedId(), 1);
}

TEST_F(WizardTest, FourOutputsGiveFourRowsAndFourSummaryLines)
{
    make_wizard(4);
    EXPECT_EQ(wizard->selection_vars.size(), 4u);
    EXPECT_EQ(current_outputs(*wizard), template_answers(0, 4));
    for (int i = 0; i < 4; ++i)
        press(*wizard, "Next");
    const QString text = wizard->summary_text->toPlainText();
    EXPECT_TRUE(text.contains("  Channel 1: None/Full_Range\n  Channel 2: None/Full_Range\n"
                              "  Channel 3: None/Full_Range\n  Channel 4: None/Full_Range\n\n"));
    EXPECT_FALSE(text.contains("Channel 5"));
    // The custom state puts no subwoofer on four outputs, so there is no crossover to list and the
    // heading closes with None.
    EXPECT_TRUE(text.contains("Applied Filters: None\n"));
}

TEST_F(WizardTest, CrossoversOffWithoutBoostSummarisesNoFilters)
{
    make_wizard(8);
    // The only filters of the custom state are the two subwoofer low passes, so switching
    // crossovers off empties the list.
    wizard->crossover_help_var->setChecked(false);
    for (int i = 0; i < 4; ++i)
        press(*wizard, "Next");
    EXPECT_TRUE(
        wizard->summary_text->toPlainText().endsWith("  Channel 8: Subwoofer - Mono\n\nApplied Filters: None\n\n"
                                                     "Configuration is ready to be saved or applied."));
}

TEST_F(WizardTest, BassBoostToggleOnlyShowsOrHidesTheSection)
{
    make_wizard(8);
    EXPECT_TRUE(wizard->boost_section->isHidden());
    wizard->bass_boost_var->setChecked(true);
    EXPECT_FALSE(wizard->boost_section->isHidden());
    wizard->bass_boost_selection->button(3)->click();
    wizard->boost_output_type->setCurrentText("Woofer");
    // The 2-Way template puts woofers on entries 2 and 3, which gives the boost an output to act
    // on.
    wizard->template_group->button(1)->click();

    wizard->bass_boost_var->setChecked(false);
    EXPECT_TRUE(wizard->boost_section->isHidden());
    EXPECT_EQ(wizard->bass_boost_selection->checkedId(), 3);
    auto doc = wizard->generate_configuration();
    EXPECT_FALSE(doc["context"]["channels"][2].contains("band"));

    wizard->bass_boost_var->setChecked(true);
    EXPECT_FALSE(wizard->boost_section->isHidden());
    EXPECT_EQ(wizard->boost_output_type->currentText(), "Woofer");
    // The remembered option 3 comes back as a Low Shelf at 100 Hz with +3 dB, the sole entry in
    // the `band` array.
    doc = wizard->generate_configuration();
    EXPECT_EQ(doc["context"]["channels"][2]["band"].dump(), "[" + band(2, 100, 3) + "]");
}

TEST_F(WizardTest, SourceButtonSendsOnlyTheSourceAndSelectsIt)
{
    make_wizard(8);
    EXPECT_EQ(wizard->selected_input_id, 2);
    QSignalSpy mapping(wizard, &AudioSetupWizard::mappingJsonGenerated);
    QSignalSpy json(wizard, &AudioSetupWizard::jsonGenerated);
    const QStringList names = {"Analog", "Optical", "USB", "Bluetooth"};
    // The start value 2 is left out, so each click is a real change.
    for (int n : {1, 3, 0}) {
        EXPECT_EQ(wizard->input_buttons.at(n)->text(), names[n]);
        wizard->input_buttons.at(n)->click();
        EXPECT_EQ(wizard->selected_input_id, n);
        ASSERT_EQ(mapping.count(), 1);
        // takeFirst() also empties the spy, so the count is 1 again in the next round. For n = 3
        // the text is {"context":{"srcSel":3}} and nothing else.
        EXPECT_EQ(mapping.takeFirst().at(0).toString(), QString(R"({"context":{"srcSel":%1}})").arg(n));
        // The 3px in the style sheet marks the chosen button; just one may have it.
        for (const auto& [m, b] : wizard->input_buttons)
            EXPECT_EQ(b->styleSheet().contains("3px"), m == n) << m;
    }
    EXPECT_EQ(json.count(), 0);
    // Closing afterwards does not take the choice back.
    wizard->close();
    // The spy keeps its own list, so it can still be read after the wizard is deleted.
    flush_deletes();
    EXPECT_EQ(mapping.count(), 0);
}

TEST_F(WizardTest, MainPageSourceIsTakenSilentlyWhenInRange)
{
    make_wizard(8);
    QSignalSpy mapping(wizard, &AudioSetupWizard::mappingJsonGenerated);
    wizard->sync_input_selection_from_main_page(3);
    EXPECT_EQ(wizard->selected_input_id, 3);
    // Valid ids run from 0 to 3; 4 is the first one past the end. A bad id leaves the last choice
    // in place.
    for (int bad : {-1, 4, 99}) {
        wizard->sync_input_selection_from_main_page(bad);
        EXPECT_EQ(wizard->selected_input_id, 3);
    }
    EXPECT_EQ(mapping.count(), 0);
}

TEST_F(WizardTest, FactoryResetIsRequestedOnEveryPressAndNothingElseChanges)
{
    make_wizard(8);
    QSignalSpy reset(wizard, &AudioSetupWizard::factoryResetRequested);
    auto* button = wizard->pages[0]->findChild<QPushButton*>("factoryResetButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Factory Reset");
    button->click();
    // Pressed twice, because the button must not disarm itself after the first request.
    button->click();
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(wizard->stack->currentIndex(), 0);
    EXPECT_EQ(current_outputs(*wizard), template_answers(0, 8));
}

// Runs `body` with the working folder set to `dir`.
template <typename F> void in_folder(const QString& dir, F body)
{
    // The folder belongs to the whole process, so it has to be put back or later tests would look
    // for files in the wrong place.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir);
    body();
    QDir::setCurrent(old);
}

TEST_F(WizardTest, MissingPicturesAndFontLeaveTheWizardUsable)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    in_folder(empty.path(), [&] {
        // The messages are printed while the wizard is built, so the capture spans just its
        // creation.
        testing::internal::CaptureStdout();
        make_wizard(8);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Failed to load custom font.\n"), std::string::npos);
        EXPECT_NE(log.find("Failed to load LED-Mode.png\n"), std::string::npos);
        EXPECT_NE(log.find("Failed to load Att-Mode.png\n"), std::string::npos);
    });
    for (const char* name : {"LED-Mode.png", "Att-Mode.png"}) {
        auto* picture = wizard->findChild<QPushButton*>(name);
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_EQ(picture->text(), "Image Load Failed");
        EXPECT_FALSE(picture->isEnabled());
    }
    EXPECT_TRUE(wizard->styleSheet().isEmpty());
    // The walk to the summary shows that its text does not depend on the files.
    for (int i = 0; i < 4; ++i)
        press(*wizard, "Next");
    EXPECT_EQ(wizard->summary_text->toPlainText(), first_summary);
}

TEST_F(WizardTest, PicturesAreShownAtTheirOwnSize)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("WebPages2/img"));
    // Width and height differ, so a mix-up of the two would show.
    QImage image(120, 45, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(root.filePath("WebPages2/img/LED-Mode.png")));
    in_folder(root.path(), [&] {
        testing::internal::CaptureStdout();
        make_wizard(8);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Successfully loaded LED-Mode.png with size 120x45\n"), std::string::npos);
    });
    auto* picture = wizard->findChild<QPushButton*>("LED-Mode.png");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->text().isEmpty());
    EXPECT_EQ(picture->iconSize(), QSize(120, 45));
    // Equal minimum and maximum fix the button at the picture's size.
    EXPECT_EQ(picture->minimumSize(), QSize(120, 45));
    EXPECT_EQ(picture->maximumSize(), QSize(120, 45));
    EXPECT_EQ(wizard->findChild<QPushButton*>("Att-Mode.png")->text(), "Image Load Failed");
}

TEST_F(WizardTest, ProgressOverlayFollowsTheRunWhileTheWizardIsShown)
{
    make_wizard(8);
    std::vector<std::function<void()>> steps;
    // Collects the steps instead of waiting for timers, with the delay ignored, so the test
    // decides when each one runs.
    wizard->schedule_hook = [&](int, std::function<void()> step) { steps.push_back(step); };
    wizard->show();
    wizard->apply_all_settings();
    ASSERT_FALSE(wizard->overlay.isNull());
    EXPECT_TRUE(wizard->overlay->isVisible());
    // No collected step has run yet: the overlay is already up at 10 when apply_all_settings()
    // returns.
    EXPECT_EQ(wizard->overlay->progress_value(), 10);
    EXPECT_EQ(wizard->overlay->message_text(), "Applying leader configurations...");
    EXPECT_EQ(wizard->overlay->windowModality(), Qt::ApplicationModal);
    while (!steps.empty()) {
        // Copied and taken off the list before it runs, since a step can schedule another one and
        // the vector may then move its contents.
        auto step = steps.front();
        steps.erase(steps.begin());
        step();
        // The run may delete the wizard, so the pointer is tested before is_applying() is called
        // on it.
        if (!wizard || !wizard->is_applying())
            break;
    }
    flush_deletes();
    EXPECT_TRUE(wizard.isNull());
}

}  // namespace
