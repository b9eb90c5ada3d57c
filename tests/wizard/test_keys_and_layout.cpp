// The wizard at the keyboard and on a laptop screen: Enter goes forward,
// Esc closes, the focus never starts on "Factory Reset", pages open at the
// top, the summary fills its page, and the choices look like what they are.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include "wizard_test_support.h"

namespace {

// Finds a button in the row of the current page by its exact text. The row changes with the page,
// so look the button up again after each step; nullptr means the page has no such button.
QPushButton* nav(const AudioSetupWizard& w, const QString& text)
{
    for (QPushButton* b : w.nav_buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Sends pending layout requests before the other events, so sizes and scroll ranges are current
// when a test reads them. Three rounds, because laying out one widget can post a new request for
// another.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Runs `body` with the working folder at the checkout, where the pages'
// font and pictures are.
template <typename F> void in_checkout(F body)
{
    // A failed ASSERT in `body` returns from `body` only, so the folder is still put back for the
    // tests that follow.
    const QString old = QDir::currentPath();
    QDir::setCurrent(QStringLiteral(ORVOLO_SOURCE_DIR));
    body();
    QDir::setCurrent(old);
}

// Keyboard focus exists only in the active window, so show_active() waits until the wizard is
// active before a test sends keys or asks for the focus widget.
class WizardKeys : public WizardTest {
protected:
    void show_active(int channels = 8)
    {
        make_wizard(channels);
        wizard->show();
        wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard));
    }
};

TEST_F(WizardKeys, EnterGoesForwardPageByPageButNeverApplies)
{
    show_active();
    QSignalSpy mapping(wizard, &AudioSetupWizard::mappingJsonGenerated);
    QSignalSpy reset(wizard, &AudioSetupWizard::factoryResetRequested);
    QTest::keyClick(wizard, Qt::Key_Return);
    EXPECT_EQ(wizard->stack->currentIndex(), 1);
    // A source button with the focus does not take Enter: Enter is "Next".
    QTest::keyClick(wizard->input_buttons[0], Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(wizard->stack->currentIndex(), 2);
    // The key goes in turn to a combo box, a tick box and the summary text, widgets that could
    // keep Enter for themselves.
    QTest::keyClick(wizard->selection_vars[0].first, Qt::Key_Return);
    EXPECT_EQ(wizard->stack->currentIndex(), 3);
    QTest::keyClick(wizard->bass_boost_var, Qt::Key_Return);
    EXPECT_EQ(wizard->stack->currentIndex(), 4);
    QTest::keyClick(wizard->summary_text, Qt::Key_Return);
    QTest::keyClick(wizard, Qt::Key_Return);
    EXPECT_EQ(wizard->stack->currentIndex(), 4);
    EXPECT_FALSE(wizard->is_applying());
    EXPECT_TRUE(save_requests.empty());
    EXPECT_EQ(mapping.count(), 0);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(WizardKeys, EscapeClosesTheWizard)
{
    show_active();
    QTest::keyClick(wizard, Qt::Key_Return);
    // The key goes to a child widget and has to travel up to the wizard.
    QTest::keyClick(wizard->input_buttons[2], Qt::Key_Escape);
    // Closing deletes the wizard through a deferred event, so the pointer turns null only after
    // this.
    flush_deletes();
    EXPECT_TRUE(wizard.isNull());
}

TEST_F(WizardKeys, FocusStartsOnTheWayForwardAndOneTabAndSpaceResetNothing)
{
    show_active();
    auto* reset_button = wizard->pages[0]->findChild<QPushButton*>("factoryResetButton");
    ASSERT_NE(reset_button, nullptr);
    EXPECT_FALSE(reset_button->isDefault());
    // In a QDialog push buttons are auto-default unless told otherwise, and a focused auto-default
    // button takes Enter.
    EXPECT_FALSE(reset_button->autoDefault());
    QWidget* f = QApplication::focusWidget();
    EXPECT_EQ(f, nav(*wizard, "Next")) << (f ? f->metaObject()->className() : "none") << " "
                                       << (f ? f->objectName().toStdString() : "");

    QSignalSpy reset(wizard, &AudioSetupWizard::factoryResetRequested);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), reset_button);
    // Space presses whatever button has the focus, which is why the focus one Tab further on
    // matters too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(wizard->stack->currentIndex(), 0);

    // Every page gives the focus to its way forward.
    QTest::keyClick(wizard, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), nav(*wizard, "Next"));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(wizard, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), nav(*wizard, "Save Preset File"));
}

TEST_F(WizardKeys, ProgressOverlayIgnoresEscape)
{
    ProgressOverlayDialog overlay;
    overlay.show();
    // A QDialog closes on Escape by default; the overlay has to stay up until the code closes it.
    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_TRUE(overlay.isVisible());
    overlay.close();
}

// ---- templates and choices ----

TEST_F(WizardTest, ThreeWayTemplateIsDisabledOnFourOutputsAndSaysWhy)
{
    make_wizard(4);
    wizard->show();
    QAbstractButton* three_way = wizard->template_group->button(WizardTables::K_TEMPLATE_THREE_WAY);
    EXPECT_FALSE(three_way->isEnabled());
    EXPECT_EQ(three_way->toolTip(), "The 3-Way template needs 6 outputs; this box has 4.");
    const auto before = current_outputs(*wizard);
    wizard->continue_to_full_wizard();
    settle();
    QTest::mouseClick(three_way, Qt::LeftButton);
    EXPECT_EQ(current_outputs(*wizard), before);
    EXPECT_TRUE(wizard->template_group->button(WizardTables::K_TEMPLATE_CUSTOM)->isChecked());

    make_wizard(8);
    EXPECT_TRUE(wizard->template_group->button(WizardTables::K_TEMPLATE_THREE_WAY)->isEnabled());
}

TEST_F(WizardTest, BassBoostOptionsAreRadioButtonsThatLookLikeThem)
{
    // Font and pictures are loaded from relative paths while the wizard is built, so only the
    // creation needs the checkout as working folder.
    in_checkout([&] { make_wizard(8); });
    // The style sheet stays empty when the font is missing, and then the look checked below would
    // not be the real one.
    ASSERT_FALSE(wizard->styleSheet().isEmpty()) << "the page font did not load";
    wizard->show();
    wizard->continue_to_full_wizard();
    wizard->next_step();
    // The options are hidden until the boost is ticked.
    wizard->bass_boost_var->setChecked(true);
    settle();
    const auto buttons = wizard->bass_boost_selection->buttons();
    ASSERT_EQ(buttons.size(), 4);
    for (QAbstractButton* b : buttons)
        EXPECT_NE(qobject_cast<QRadioButton*>(b), nullptr);
    // Aims 8 pixels from the left edge at mid-height, at the indicator rather than the text.
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, QPoint(8, buttons[1]->height() / 2));
    QTest::mouseClick(buttons[2], Qt::LeftButton, {}, QPoint(8, buttons[2]->height() / 2));
    // Ids start at 1 and list positions at 0, so buttons[2] has id 3.
    EXPECT_EQ(wizard->bass_boost_selection->checkedId(), 3);
    EXPECT_FALSE(buttons[1]->isChecked());

    // An unticked option is drawn round, unlike the (square) tick box.
    const int side = 18;
    const QImage radio = buttons[0]->grab(QRect(0, (buttons[0]->height() - side) / 2, side, side)).toImage();
    const QImage tick =
        wizard->bass_boost_var->grab(QRect(0, (wizard->bass_boost_var->height() - side) / 2, side, side)).toImage();
    EXPECT_NE(radio, tick);
}

// ---- scrolling and space ----

TEST_F(WizardTest, EveryPageOpensScrolledToTheTop)
{
    make_wizard(8);
    wizard->resize(900, 500);
    wizard->show();
    wizard->continue_to_full_wizard();
    settle();
    QScrollBar* bar = wizard->scroll_area->verticalScrollBar();
    // Without something to scroll, the checks below would pass for nothing.
    ASSERT_GT(bar->maximum(), 0) << "page 2 should be taller than the window";
    // Starting from the bottom makes it visible whether the next page moved the bar back.
    bar->setValue(bar->maximum());
    wizard->next_step();
    settle();
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    wizard->previous_step();
    settle();
    EXPECT_EQ(bar->value(), 0);
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    wizard->previous_step();
    settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(WizardTest, ShortPagesDoNotScrollForTheTallOnes)
{
    make_wizard(8);
    wizard->resize(900, 720);
    wizard->show();
    settle();
    EXPECT_EQ(wizard->stack->currentIndex(), 0);
    EXPECT_EQ(wizard->scroll_area->verticalScrollBar()->maximum(), 0);
    wizard->resize(900, 500);
    wizard->continue_to_full_wizard();
    wizard->next_step();
    wizard->next_step();
    settle();
    EXPECT_EQ(wizard->stack->currentIndex(), 4);
    // A QStackedWidget by default asks for the size of its largest page, so the taller output page
    // would otherwise give the summary a scroll range.
    EXPECT_EQ(wizard->scroll_area->verticalScrollBar()->maximum(), 0);
}

TEST_F(WizardTest, SummaryFillsThePageAndScrollsOnlyForItsOwnSize)
{
    make_wizard(8);
    wizard->resize(900, 720);
    wizard->show();
    for (int i = 0; i < 4; ++i) {
        // The click replaces the button row, so the loop over it has to stop right there.
        for (QPushButton* b : wizard->nav_buttons) {
            if (b->text() == "Next") {
                b->click();
                break;
            }
        }
    }
    settle();
    ASSERT_EQ(wizard->stack->currentIndex(), 4);
    const int viewport = wizard->scroll_area->viewport()->height();
    // Up to 100 pixels are left for what surrounds the text: in a viewport of 600 it must be at
    // least 500 high.
    EXPECT_GE(wizard->summary_text->height(), viewport - 100) << "viewport " << viewport;
    // The taller pages before it do not stretch the summary's scrolling range.
    EXPECT_EQ(wizard->scroll_area->verticalScrollBar()->maximum(), 0);
}

}  // namespace
