// The audio setup wizard: five pages of questions that build a complete
// configuration, save it to a file or apply it to the box in stages.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "progress_overlay_dialog.h"
#include "wizard_configuration.h"
#include "wizard_stages.h"
#include "wizard_tables.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;

class AudioSetupWizard : public QWidget, public WizardTables {
    Q_OBJECT
public:
    explicit AudioSetupWizard(int num_channels, QWidget* parent = nullptr);
    ~AudioSetupWizard() override;

    // Pacing of the staged application (milliseconds).
    static constexpr int MEMBER_ASSIGNMENT_DELAY_MS = 500;
    static constexpr int STEP_DELAY_MS = 1000;
    static constexpr int STEP1_ADDITIONAL_DELAY_MS = 500;
    static constexpr int K_PER_LEADER_DELAY_MS = 50;
    static constexpr int K_PER_STAGE2_CHANNEL_DELAY_MS = 30;
    static constexpr int K_SHORT_HOP_MS = 100;

    // Replaceable for tests; each falls back to the real dialog or timer
    // when empty.
    // Shows a message box (information or warning) and returns when closed.
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> message_box_hook;
    // Set by the main window: messages that need no answer (success) become
    // notices in the page instead of boxes.
    std::function<void(const QString& text)> notice_hook;
    // Asks for a file name to save to; returns an empty text when cancelled.
    std::function<QString(const QString& title, const QString& dir, const QString& filter)> save_path_hook;
    // Runs `step` once after `ms` milliseconds.
    std::function<void(int ms, std::function<void()> step)> schedule_hook;
    // True once everything the stages handed over has reached the box; the
    // success message waits for it (at most K_SENDING_WAIT_LIMIT_MS).
    std::function<bool()> sending_done_hook;
    // Asked before the settings are applied (the main window backs the box
    // up there); false leaves the box as it is.
    std::function<bool()> before_apply;
    static constexpr int K_SENDING_WAIT_LIMIT_MS = 30000;

    // Answers and documents.
    WizardAnswers answers() const;
    nlohmann::ordered_json generate_configuration();
    std::vector<std::string> crossover_details;

    // Templates.
    void apply_custom_template();
    void apply_two_way_template();
    void apply_three_way_template();

    // Navigation and pages.
    void init_pages();
    void update_navigation_buttons();
    void update_summary();
    void display_crossover_details();

    // Outputs the 3-Way template needs.
    static constexpr int K_THREE_WAY_OUTPUTS = 6;

    // Staged application.
    void apply_config_sequentially(const nlohmann::ordered_json& config);
    bool is_applying() const { return run_active; }

    // Widgets and page state, open to the tests.
    int num_channels;
    std::vector<std::pair<QComboBox*, QComboBox*>> selection_vars;  // driver, input
    QCheckBox* crossover_help_var = nullptr;
    QCheckBox* bass_boost_var = nullptr;
    QButtonGroup* bass_boost_selection = nullptr;
    QComboBox* boost_output_type = nullptr;
    QButtonGroup* template_group = nullptr;
    QWidget* boost_section = nullptr;
    QTextEdit* summary_text = nullptr;
    QStackedWidget* stack = nullptr;
    QScrollArea* scroll_area = nullptr;
    std::vector<QWidget*> pages;
    std::vector<QWidget*> additional_pages;
    int current_page_limit = 2;
    std::map<int, QPushButton*> input_buttons;
    int selected_input_id = 2;
    std::vector<QPushButton*> nav_buttons;  // the button row now shown
    QPointer<ProgressOverlayDialog> overlay;

signals:
    void jsonGenerated(const QString& json_text);
    void mappingJsonGenerated(const QString& json_text);
    void progressUpdate(int percent, const QString& message);
    void wizardStarted();
    void wizardComplete();
    void factoryResetRequested();

public slots:
    void apply_template(QAbstractButton* button);
    void generate_json();
    void apply_all_settings();
    void sync_input_selection_from_main_page(int src_sel);
    void handle_local_progress_update(int percent, const QString& message);
    void next_step();
    void previous_step();
    void continue_to_full_wizard();
    void toggle_bass_boost_selection(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the wizard; Enter means "Next".
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Look and pages.
    void apply_theme();
    QWidget* build_reset_page();
    QWidget* build_input_page();
    QWidget* build_driver_page();
    QWidget* build_bass_page();
    QWidget* build_summary_page();
    QWidget* build_source_row();
    QWidget* build_picture(const QString& file_name);
    QWidget* build_template_row();
    QWidget* build_output_rows();
    void set_outputs(const std::vector<OutputAnswer>& rows);
    void select_input(int src_sel);
    void style_input_buttons();
    void on_source_clicked(int src_sel);
    QPushButton* add_nav_button(const QString& text, void (AudioSetupWizard::*action)());
    void clear_nav_buttons();
    void show_page_from_top();

    // Dialogs, through the hooks.
    void show_message(QMessageBox::Icon icon, const QString& title, const QString& text);
    QString ask_save_path(const QString& title, const QString& dir, const QString& filter);
    void schedule(int ms, void (AudioSetupWizard::*step)());

    // Stages of one application, each run by a single-shot timer.
    void run_leader_stage();
    void run_input_stage();
    void run_member_stage();
    void take_next_member();
    void finish_application();
    void close_after_application();
    void end_run();
    void drop_overlay();
    void emit_progress(const QString& message);

    QHBoxLayout* nav_layout = nullptr;
    QString font_family;

    // Run state of one application.
    bool run_active = false;
    int run_generation = 0;  // bumped at every start and stop; stale steps see a mismatch
    int sending_waited_ms = 0;  // time finish_application has waited for the sequencer
    int total_operations = 0;
    int completed_operations = 0;
    size_t member_cursor = 0;
    StagePlan plan;
    nlohmann::ordered_json source_config;
};
