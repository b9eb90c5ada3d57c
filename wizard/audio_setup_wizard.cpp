#include "audio_setup_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "durable_file.h"
#include "utils.h"
#include "window_style.h"
#include "wizard_log.h"

namespace {

const char* const K_FONT_FILE = "WebPages2/font/Aptos.ttf";
const char* const K_DROPDOWN_ARROW = "WebPages2/img/icon-dropdown-arrow-white.svg";

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

AudioSetupWizard::AudioSetupWizard(int num_channels, QWidget* parent)
    : QWidget(parent), num_channels(std::max(0, num_channels))
{
    setWindowTitle("Audio Setup Wizard");
    resize(900, 720);
    setMinimumSize(850, 500);
    setAttribute(Qt::WA_DeleteOnClose);
    apply_theme();

    auto* layout = new QVBoxLayout(this);
    scroll_area = new QScrollArea(this);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setWidgetResizable(true);
    auto* body = new QWidget(scroll_area);
    auto* body_layout = new QVBoxLayout(body);
    // The stack fills the body; each page keeps its content at the top with
    // a stretch of its own, and the summary grows into the space.
    stack = new QStackedWidget(body);
    body_layout->addWidget(stack, 1);
    scroll_area->setWidget(body);
    layout->addWidget(scroll_area, 1);

    auto* nav_row = new QWidget(this);
    nav_layout = new QHBoxLayout(nav_row);
    nav_layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(nav_row);

    init_pages();
    update_navigation_buttons();
    connect(this, &AudioSetupWizard::progressUpdate, this, &AudioSetupWizard::handle_local_progress_update);
}

AudioSetupWizard::~AudioSetupWizard()
{
    // A wizard that goes away in the middle of an application still tells
    // the main window that it is done, so the main page updates again.
    if (run_active) {
        end_run();
        emit wizardComplete();
    }
    drop_overlay();
}

void AudioSetupWizard::apply_theme()
{
    const int id = QFontDatabase::addApplicationFont(K_FONT_FILE);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        wizard_log("Failed to load custom font.");
        font_family.clear();
        return;
    }
    font_family = families.first();
    setStyleSheet(QString("QWidget { background-color: #2b2b2b; color: white; font-family: '%1'; font-size: 16px; }"
                          "QComboBox, QLineEdit, QTextEdit, QAbstractItemView {"
                          "  background-color: #3c3f41; border: 1px solid #5c5c5c; color: white;"
                          "  selection-background-color: #2f6fd0; }"
                          "QComboBox::drop-down { border: none; }"
                          "QComboBox::down-arrow { image: url(%2); width: 14px; height: 14px; }"
                          "QScrollBar:vertical { background: #2b2b2b; width: 12px; }"
                          "QScrollBar::handle:vertical { background: #5c5c5c; min-height: 24px; border-radius: 4px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }"
                          "QCheckBox::indicator, QRadioButton::indicator {"
                          "  width: 14px; height: 14px; border: 1px solid #8a8a8a; background-color: #3c3f41; }"
                          "QRadioButton::indicator { border-radius: 8px; }"
                          "QCheckBox::indicator:checked { background-color: #2f6fd0; }"
                          "QRadioButton::indicator:checked {"
                          "  background-color: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
                          "    stop:0 white, stop:0.45 white, stop:0.55 #2f6fd0, stop:1 #2f6fd0); }"
                          "QToolTip { background-color: #f4f4f4; color: black; border: 1px solid #808080; }")
                      .arg(font_family, K_DROPDOWN_ARROW) +
                  dark_button_style() +
                  "QPushButton { padding: 6px 14px; }"
                  "QPushButton#factoryResetButton { border: 2px solid #c0392b; }"
                  "QPushButton#factoryResetButton:focus { border: 2px solid #ffffff; }");
}

// ---- answers and generation ----

WizardAnswers AudioSetupWizard::answers() const
{
    WizardAnswers a;
    for (const auto& [driver, input] : selection_vars)
        a.outputs.push_back({driver->currentText().toStdString(), input->currentText().toStdString()});
    a.crossovers = crossover_help_var->isChecked();
    a.bass_boost = bass_boost_var->isChecked();
    a.bass_boost_selection = std::max(0, bass_boost_selection->checkedId());
    a.boost_output_type = boost_output_type->currentText().toStdString();
    return a;
}

nlohmann::ordered_json AudioSetupWizard::generate_configuration()
{
    return build_configuration(answers(), crossover_details);
}

void AudioSetupWizard::set_outputs(const std::vector<OutputAnswer>& rows)
{
    for (size_t i = 0; i < selection_vars.size() && i < rows.size(); ++i) {
        selection_vars[i].first->setCurrentText(q(rows[i].driver));
        selection_vars[i].second->setCurrentText(q(rows[i].input));
    }
    crossover_help_var->setChecked(true);
}

void AudioSetupWizard::apply_template(QAbstractButton* button)
{
    switch (template_group->id(button)) {
    case K_TEMPLATE_CUSTOM:
        apply_custom_template();
        break;
    case K_TEMPLATE_TWO_WAY:
        apply_two_way_template();
        break;
    case K_TEMPLATE_THREE_WAY:
        apply_three_way_template();
        break;
    default:
        break;
    }
}

void AudioSetupWizard::apply_custom_template()
{
    set_outputs(template_answers(K_TEMPLATE_CUSTOM, num_channels));
}

void AudioSetupWizard::apply_two_way_template()
{
    set_outputs(template_answers(K_TEMPLATE_TWO_WAY, num_channels));
}

void AudioSetupWizard::apply_three_way_template()
{
    set_outputs(template_answers(K_TEMPLATE_THREE_WAY, num_channels));
}

// ---- saving ----

void AudioSetupWizard::display_crossover_details()
{
    summary_text->clear();
    for (const auto& line : crossover_details)
        summary_text->append(q(line));
}

void AudioSetupWizard::generate_json()
{
    const nlohmann::ordered_json config = generate_configuration();
    display_crossover_details();

    QString dir = QDir::home().filePath("Documents");
    if (!QDir(dir).exists())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = ask_save_path("Save Configuration", dir, "JSON files (*.json)");
    if (path.isEmpty()) {
        show_message(QMessageBox::Warning, "Error", "The configuration JSON was not saved.");
        return;
    }
    // Written through a temporary file that replaces the target only when
    // complete, so a failed save never leaves a half-written file behind.
    const std::string written = write_file_durably(path_from_utf8(path.toStdString()), config.dump(4), FileAccess::Ordinary);
    if (!written.empty()) {
        const QString error = QString::fromStdString(written);
        wizard_log("Failed to save preset: " + error);
        show_message(QMessageBox::Warning, "Error", "Failed to save preset: " + error);
        return;
    }
    show_message(QMessageBox::Information, "Success", "Configuration JSON has been saved.");
}

// ---- dialogs and timers ----

void AudioSetupWizard::show_message(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    if (icon == QMessageBox::Information && notice_hook) {
        notice_hook(text);
        return;
    }
    if (message_box_hook) {
        message_box_hook(icon, title, text);
        return;
    }
    // On the heap: should the wizard go away while the box is open, it takes
    // the box with it, and the guard notices.
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);  // error texts and paths are not markup
    box->exec();
    delete box.data();
}

QString AudioSetupWizard::ask_save_path(const QString& title, const QString& dir, const QString& filter)
{
    if (save_path_hook)
        return save_path_hook(title, dir, filter);
    return QFileDialog::getSaveFileName(this, title, dir, filter);
}

void AudioSetupWizard::schedule(int ms, void (AudioSetupWizard::*step)())
{
    QPointer<AudioSetupWizard> self(this);
    const int generation = run_generation;
    auto guarded = [self, generation, step]() {
        if (self && self->run_active && self->run_generation == generation)
            ((*self).*step)();
    };
    if (schedule_hook)
        schedule_hook(ms, guarded);
    else
        QTimer::singleShot(ms, Qt::PreciseTimer, this, guarded);
}

// ---- keys and closing ----

void AudioSetupWizard::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter goes forward only: never into "Factory Reset" or "Apply All
        // Settings", whatever has the focus.
        for (QPushButton* button : nav_buttons) {
            if (button->text() == "Next" && button->isEnabled()) {
                button->click();
                break;
            }
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AudioSetupWizard::closeEvent(QCloseEvent* event)
{
    // Closing in the middle of an application drops the remaining steps and
    // still reports the wizard complete: the main window leaves its applying
    // state only on wizardComplete.
    if (run_active) {
        wizard_log("Wizard closed while applying settings; remaining steps dropped");
        end_run();
        emit wizardComplete();
    }
    QWidget::closeEvent(event);
}
