// The five pages of the wizard and the source selection of page 1.
#include "audio_setup_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>

#include "wizard_log.h"

namespace {

// Relative, so QPixmap looks it up from the working directory of the process, not from the folder
// of the executable.
const char* const K_IMAGE_DIR = "WebPages2/img/";

// The option lists are std::string while the widgets take QString; fromStdString reads the bytes
// as UTF-8.
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

QStringList q_list(const std::vector<std::string>& texts)
{
    QStringList out;
    for (const auto& t : texts)
        out << q(t);
    return out;
}

// Word wrap makes the label's height depend on its width, which is why WizardPage also overrides
// heightForWidth().
QLabel* bold_label(const QString& text, QWidget* parent, bool centred = false)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setWordWrap(true);
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

// A page of the stack.  A page not shown asks for no room, so the
// scrolling area scrolls only as far as the page shown needs.
class WizardPage : public QWidget {
public:
    using QWidget::QWidget;
    // QStackedWidget asks for the largest hint among all its pages, so a long hidden page would
    // otherwise set the height of a short one. isHidden() is true only for a page that was itself
    // hidden; testing !isVisible() instead would also zero the current page while the window is
    // not yet on screen.
    QSize sizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::sizeHint(); }
    QSize minimumSizeHint() const override { return isHidden() ? QSize(0, 0) : QWidget::minimumSizeHint(); }
    int heightForWidth(int width) const override { return isHidden() ? 0 : QWidget::heightForWidth(width); }
};

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Builds all five pages at once, so the widgets of the later pages exist before those pages are
// reachable. The order in both lists fixes the page numbers: 0 and 1 here, then 2, 3 and 4 once
// continue_to_full_wizard() appends the others. The summary must stay last to match
// K_SUMMARY_PAGE, and the driver page first, as the one shown after page 1.
void AudioSetupWizard::init_pages()
{
    pages = {build_reset_page(), build_input_page()};
    additional_pages = {build_driver_page(), build_bass_page(), build_summary_page()};
    // Until they join the stack they must not show as loose children.
    for (QWidget* page : additional_pages)
        page->hide();
    for (QWidget* page : pages)
        stack->addWidget(page);
    // next_step() stops at limit - 1, here page 1. Only continue_to_full_wizard() raises the
    // limit, to 5, after it has put the other pages on the stack.
    current_page_limit = 2;
    stack->setCurrentIndex(0);
}

// ---- page 0: factory reset ----

QWidget* AudioSetupWizard::build_reset_page()
{
    auto* page = new WizardPage(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(bold_label("Factory Reset Required", page, true));
    auto* message =
        new QLabel("Before proceeding with the Audio Setup Wizard, it is recommended to perform a factory reset."
                   "\n\nThis will ensure all settings are cleared and you start with a clean configuration."
                   "\n\nIf you have already performed a factory reset, you can proceed by clicking 'Next'.",
                   page);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto* reset = new QPushButton("Factory Reset", page);
    reset->setObjectName("factoryResetButton");
    reset->setToolTip("Sets every setting of the box back to its factory state");
    // The wizard resets nothing itself: it emits a signal and stays on this page. Passing "this"
    // as context ends the connection when the wizard is destroyed.
    connect(reset, &QPushButton::clicked, this, [this]() {
        wizard_log("Factory Reset button clicked in wizard");
        emit factoryResetRequested();
    });
    layout->addWidget(reset, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

// ---- page 1: source selection and switches ----

QWidget* AudioSetupWizard::build_source_row()
{
    // The position in this list is the source number sent as "srcSel": 0 for Analog up to 3 for
    // Bluetooth. Reordering the names changes what each button selects, and a longer list also
    // needs a wider range in sync_input_selection_from_main_page().
    static const char* const names[] = {"Analog", "Optical", "USB", "Bluetooth"};
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setAlignment(Qt::AlignLeft);
    for (int n = 0; n < 4; ++n) {
        auto* button = new QPushButton(names[n], row);
        button->setMinimumSize(100, 40);
        // n is captured by value, since the click comes long after the loop variable is gone.
        connect(button, &QPushButton::clicked, this, [this, n]() { on_source_clicked(n); });
        input_buttons[n] = button;
        layout->addWidget(button);
    }
    // Runs after the loop because it styles the buttons through input_buttons, which is filled
    // there.
    style_input_buttons();
    return row;
}

// Shows a picture as the icon of a button that can't be clicked. It returns a usable widget in
// every case: when the picture can't be loaded, the button carries a text instead, so the page
// layout stays the same.
QWidget* AudioSetupWizard::build_picture(const QString& file_name)
{
    auto* button = new QPushButton(this);
    button->setObjectName(file_name);
    button->setEnabled(false);
    try {
        // A missing or unreadable file does not throw; it gives a null pixmap, which the next test
        // catches.
        const QPixmap picture(K_IMAGE_DIR + file_name);
        if (picture.isNull()) {
            wizard_log("Failed to load " + file_name);
            button->setText("Image Load Failed");
            return button;
        }
        // The button is disabled; the picture should still show in colour.
        QIcon icon;
        icon.addPixmap(picture, QIcon::Normal);
        icon.addPixmap(picture, QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize(picture.size());
        // Equal minimum and maximum pin the button to the picture's size, so the layout can
        // neither stretch nor crop it.
        button->setMinimumSize(picture.size());
        button->setMaximumSize(picture.size());
        wizard_log(QString("Successfully loaded %1 with size %2x%3")
                       .arg(file_name)
                       .arg(picture.width())
                       .arg(picture.height()));
    } catch (const std::exception& e) {
        wizard_log(QString("Error loading image: ") + e.what());
        button->setText("Image Error");
    }
    return button;
}

// Only the source row at the top has an effect in the program. Steps 2 to 4 are instructions for
// switches on the device, and nothing is read back from them.
QWidget* AudioSetupWizard::build_input_page()
{
    auto* page = new WizardPage(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(build_source_row());
    layout->addWidget(bold_label("1. Select your primary input.\n This will change IN 1 and IN2 to your selected input "
                                 "type. IN 3 and IN4 are always analog (RCA or High Level).",
                                 page));
    layout->addWidget(separator(page));
    layout->addWidget(
        bold_label("2. Select your output mode using the dip switch on the bottom of your Orvolo.\nIf unsure, "
                   "select HOME In CAR mode, the output voltage on your RCA outputs will be much higher.",
                   page));
    layout->addWidget(build_picture("LED-Mode.png"), 0, Qt::AlignCenter);
    layout->addWidget(separator(page));
    layout->addWidget(
        bold_label("3. Set your input voltage level using the dip switches on the bottom of your Orvolo. If "
                   "unsure, select -6dB",
                   page));
    layout->addWidget(build_picture("Att-Mode.png"), 0, Qt::AlignCenter);
    layout->addWidget(separator(page));
    // The typographic quotes are written as UTF-8 bytes, hence fromUtf8(). The literal is split
    // before ALWAYS because A is a hex digit and would be read as part of the escape in front of
    // it.
    layout->addWidget(
        bold_label(QString::fromUtf8("4. Set your Power Mode using the dip switches on the bottom of your "
                                     "Orvolo. This determines how your device will enter and return from "
                                     "standby. If unsure, select \xe2\x80\x9c"
                                     "ALWAYS ON\xe2\x80\x9d."),
                   page));
    layout->addStretch(1);
    return page;
}

// Restyles every button on each call, so the old selection loses its green border without being
// remembered. If selected_input_id matches no button, all are gray.
void AudioSetupWizard::style_input_buttons()
{
    for (const auto& [n, button] : input_buttons) {
        button->setStyleSheet(n == selected_input_id ? "QPushButton { border: 3px solid #00ff00; }"
                                                     : "QPushButton { border: 2px solid gray; }");
    }
}

// Changes only the stored selection and the borders and emits nothing, so clicks and updates from
// the main page can share it.
void AudioSetupWizard::select_input(int src_sel)
{
    selected_input_id = src_sel;
    style_input_buttons();
}

// Handles a click by the user: marks the button, then reports the choice to the main page. A click
// on USB passes 2 and emits {"context":{"srcSel":2}}.
void AudioSetupWizard::on_source_clicked(int src_sel)
{
    select_input(src_sel);
    try {
        nlohmann::ordered_json doc;
        doc["context"]["srcSel"] = src_sel;
        emit mappingJsonGenerated(QString::fromStdString(doc.dump()));
        wizard_log(QString("Wizard input selection changed to: %1, sent to main page").arg(src_sel));
    } catch (const std::exception& e) {
        wizard_log(QString("Error sending input selection to main page: ") + e.what());
    }
}

// The opposite direction of on_source_clicked(). It emits no mapping, so a change made on the main
// page is not echoed back there. A number outside 0 to 3 is ignored and the previous selection
// stays.
void AudioSetupWizard::sync_input_selection_from_main_page(int src_sel)
{
    if (src_sel < 0 || src_sel > 3)
        return;
    select_input(src_sel);
    wizard_log(QString("Wizard input selection synced to: %1").arg(src_sel));
}

// ---- page 2: drivers and inputs ----

QWidget* AudioSetupWizard::build_template_row()
{
    struct Tile {
        const char* text;
        int id;
    };
    static const Tile tiles[] = {{"Custom", K_TEMPLATE_CUSTOM},
                                 {"2-Way Speaker\n(Tweeter/Woofer)", K_TEMPLATE_TWO_WAY},
                                 {"3-Way Speaker\n(Tweeter/Mid/Woofer)", K_TEMPLATE_THREE_WAY}};
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    // The group keeps one tile checked at a time and ties each button to its template id, which
    // the lookups by id below depend on.
    template_group = new QButtonGroup(this);
    template_group->setExclusive(true);
    for (const Tile& tile : tiles) {
        auto* button = new QPushButton(tile.text, row);
        button->setCheckable(true);
        button->setMinimumHeight(60);
        button->setStyleSheet("QPushButton { border: 2px solid gray; border-radius: 6px; padding: 6px; }"
                              "QPushButton:checked { border: 3px solid #2f6fd0; }"
                              "QPushButton:disabled { border: 2px dashed #555555; color: #777777; }");
        template_group->addButton(button, tile.id);
        layout->addWidget(button);
    }
    template_group->button(K_TEMPLATE_CUSTOM)->setChecked(true);
    // With too few outputs the tile stays visible but disabled, and its tooltip gives the reason.
    if (num_channels < K_THREE_WAY_OUTPUTS) {
        QAbstractButton* three_way = template_group->button(K_TEMPLATE_THREE_WAY);
        three_way->setEnabled(false);
        three_way->setToolTip(QString("The 3-Way template needs %1 outputs; this box has %2.")
                                  .arg(K_THREE_WAY_OUTPUTS)
                                  .arg(num_channels));
    }
    // QOverload picks the signal variant that passes the button, needed where Qt also has one that
    // passes an id. buttonClicked follows clicks only, so the setChecked() above does not apply a
    // template.
    connect(template_group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &AudioSetupWizard::apply_template);
    return row;
}

// Builds one row per output and records its two boxes in selection_vars. Entry n - 1 belongs to
// output n, and update_summary() relies on that order when it numbers the channels. Each call
// appends, so it must run once per wizard.
QWidget* AudioSetupWizard::build_output_rows()
{
    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    for (int n = 1; n <= num_channels; ++n) {
        auto* driver = new QComboBox(rows);
        driver->addItems(q_list(driver_types));
        // Outputs 7 and up start as subwoofers: with 8 outputs, rows 1 to 6 start on the "none"
        // entry and rows 7 and 8 on the subwoofer.
        driver->setCurrentText(q(driver_types[n >= 7 ? K_DRV_SUBWOOFER : K_DRV_NONE]));
        auto* input = new QComboBox(rows);
        input->addItems(q_list(input_options));
        grid->addWidget(new QLabel(QString("Output %1 - Driver Type:").arg(n), rows), n - 1, 0);
        grid->addWidget(driver, n - 1, 1);
        grid->addWidget(new QLabel("Input:", rows), n - 1, 2);
        grid->addWidget(input, n - 1, 3);
        selection_vars.emplace_back(driver, input);
    }
    return rows;
}

QWidget* AudioSetupWizard::build_driver_page()
{
    auto* page = new WizardPage(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(bold_label("Project Templates", page, true));
    layout->addWidget(build_template_row());
    layout->addWidget(bold_label("Driver Selection and Input Assignment", page));
    layout->addWidget(build_output_rows());
    crossover_help_var = new QCheckBox("Would you like to apply crossovers automatically?", page);
    crossover_help_var->setChecked(true);
    layout->addWidget(crossover_help_var);
    // Comes after the output rows and the crossover checkbox, so both exist by the time the
    // template is applied.
    apply_custom_template();
    layout->addStretch(1);
    return page;
}

// ---- page 3: bass boost ----

QWidget* AudioSetupWizard::build_bass_page()
{
    auto* page = new WizardPage(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Bass Enhancement Options:", page));
    bass_boost_var = new QCheckBox("Would you like to apply an automatic bass boost?", page);
    layout->addWidget(bass_boost_var);

    // One container holds all the boost options, so a single setVisible() shows or hides them
    // together.
    boost_section = new QWidget(page);
    auto* section = new QVBoxLayout(boost_section);
    section->addWidget(new QLabel("This will be applied in addition to any automatic bass correction:", boost_section));
    section->addWidget(new QLabel("Bass Boost Options:", boost_section));
    bass_boost_selection = new QButtonGroup(this);
    bass_boost_selection->setExclusive(true);
    // Button ids run from 1 while the option texts are indexed from 0: id 3 shows
    // bass_boost_options[2]. None is checked here, so the group's checkedId() is -1 until the user
    // picks one.
    for (int option = 1; option <= 4; ++option) {
        auto* radio = new QRadioButton(q(bass_boost_options[option - 1]), boost_section);
        bass_boost_selection->addButton(radio, option);
        section->addWidget(radio);
    }
    section->addWidget(new QLabel("Select Outputs for Bass Enhancement:", boost_section));
    boost_output_type = new QComboBox(boost_section);
    boost_output_type->addItems(q_list(boost_output_types));
    // Selects by text, so it must match an entry of boost_output_types exactly; without a match
    // the first entry stays selected.
    boost_output_type->setCurrentText("Subwoofer");
    section->addWidget(boost_output_type);
    layout->addWidget(boost_section);

    // Matches the checkbox, which starts unchecked; toggled() fires only on a change and would not
    // hide the section at the start.
    boost_section->setVisible(false);
    connect(bass_boost_var, &QCheckBox::toggled, this, &AudioSetupWizard::toggle_bass_boost_selection);
    layout->addStretch(1);
    return page;
}

// Only the visibility changes. Choices made in the section survive being hidden, so code reading
// them has to check bass_boost_var as well.
void AudioSetupWizard::toggle_bass_boost_selection(bool checked)
{
    boost_section->setVisible(checked);
}

// ---- page 4: summary ----

QWidget* AudioSetupWizard::build_summary_page()
{
    auto* page = new WizardPage(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(bold_label("Summary & Save Configuration", page, true));
    // Stays empty until next_step() reaches this page and calls update_summary(), which replaces
    // the whole text each time.
    summary_text = new QTextEdit(page);
    summary_text->setReadOnly(true);
    summary_text->setMinimumHeight(240);
    // It takes the height the page has, from 240 pixels up, and never asks
    // for more (a taller request would make the page scroll).
    summary_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    layout->addWidget(summary_text, 1);
    return page;
}
