// Applying a configuration to the box in three timed stages: group leaders
// in full, then every channel's input mix and name, then the remaining group
// members one at a time.  Documents go out as jsonGenerated; the main
// window's command sequencer paces them to the box.
#include "audio_setup_wizard.h"

#include <QCoreApplication>

#include "wizard_log.h"

namespace {

int floor_half(int n)
{
    return n >= 0 ? n / 2 : -((-n + 1) / 2);
}

QString text_of(const nlohmann::ordered_json& doc)
{
    return QString::fromStdString(doc.dump());
}

}  // namespace

void AudioSetupWizard::apply_all_settings()
{
    apply_config_sequentially(generate_configuration());
}

void AudioSetupWizard::apply_config_sequentially(const nlohmann::ordered_json& config)
{
    if (run_active) {
        wizard_log("Settings are already being applied; the new request is ignored");
        return;
    }
    if (before_apply && !before_apply()) {
        wizard_log("Settings not applied: the box could not be backed up");
        return;
    }
    run_active = true;
    ++run_generation;
    emit wizardStarted();
    QCoreApplication::processEvents();

    source_config = config;
    plan = plan_stages(config);
    if (!plan.has_channel_list)
        wizard_log("Configuration to apply has no channel list; no channel is changed");
    else if (plan.skipped_channels > 0)
        wizard_log(QString("Configuration to apply has %1 channel entries without an id; "
                           "they are left out")
                       .arg(plan.skipped_channels));
    total_operations = plan.total();
    completed_operations = 0;
    member_cursor = 0;
    emit progressUpdate(0, "Starting configuration...");
    if (!run_active)
        return;  // closed from within the progress display

    if (plan.leaders.empty()) {
        schedule(K_SHORT_HOP_MS, &AudioSetupWizard::run_input_stage);
        return;
    }
    run_leader_stage();
}

void AudioSetupWizard::emit_progress(const QString& message)
{
    emit progressUpdate(stage_percent(completed_operations, total_operations), message);
}

void AudioSetupWizard::run_leader_stage()
{
    const int leaders = static_cast<int>(plan.leaders.size());
    wizard_log(QString("Step 1: Applying full configuration for %1 leaders").arg(leaders));
    emit jsonGenerated(text_of(leader_document(source_config, plan)));
    if (!run_active)
        return;
    completed_operations += leaders;
    emit_progress("Applying leader configurations...");
    schedule(K_PER_LEADER_DELAY_MS * leaders + STEP1_ADDITIONAL_DELAY_MS + STEP_DELAY_MS,
             &AudioSetupWizard::run_input_stage);
}

void AudioSetupWizard::run_input_stage()
{
    wizard_log("Step 2: Applying special parameters (input, chname) to all channels");
    emit jsonGenerated(text_of(input_name_document(source_config)));
    if (!run_active)
        return;
    completed_operations += plan.stage2_channels;
    emit_progress("Applying input settings...");
    schedule(K_PER_STAGE2_CHANNEL_DELAY_MS * plan.stage2_channels + STEP_DELAY_MS, &AudioSetupWizard::run_member_stage);
}

void AudioSetupWizard::run_member_stage()
{
    wizard_log("Step 3: Applying group members sequentially");
    if (plan.member_steps.empty()) {
        schedule(K_SHORT_HOP_MS, &AudioSetupWizard::finish_application);
        return;
    }
    member_cursor = 0;
    take_next_member();
}

void AudioSetupWizard::take_next_member()
{
    if (member_cursor >= plan.member_steps.size()) {
        schedule(K_SHORT_HOP_MS, &AudioSetupWizard::finish_application);
        return;
    }
    const MemberStep& step = plan.member_steps[member_cursor];
    wizard_log(QString("Step 3: Applying member %1/%2 (Group %3, Channel %4)")
                   .arg(member_cursor + 1)
                   .arg(plan.member_steps.size())
                   .arg(step.group)
                   .arg(step.id));
    completed_operations += 1;
    emit_progress(QString("Copying Group %1, member %2/%3").arg(step.group).arg(step.position).arg(step.of));
    if (!run_active)
        return;
    emit jsonGenerated(text_of(member_document(source_config, step)));
    ++member_cursor;
    schedule(MEMBER_ASSIGNMENT_DELAY_MS, &AudioSetupWizard::take_next_member);
}

void AudioSetupWizard::finish_application()
{
    // Success is reported once the settings are on the wire, not when the
    // last document was handed over.
    if (sending_done_hook && !sending_done_hook() && sending_waited_ms < K_SENDING_WAIT_LIMIT_MS) {
        sending_waited_ms += K_SHORT_HOP_MS;
        schedule(K_SHORT_HOP_MS, &AudioSetupWizard::finish_application);
        return;
    }
    sending_waited_ms = 0;
    wizard_log("All steps completed, finalizing...");
    schedule(K_SHORT_HOP_MS, &AudioSetupWizard::close_after_application);
}

void AudioSetupWizard::close_after_application()
{
    drop_overlay();
    QPointer<AudioSetupWizard> self(this);
    const int generation = run_generation;
    show_message(QMessageBox::Information, "Success", "Settings have been applied successfully!");
    // The wizard may have been closed while the message was open; it has
    // then reported completion already.
    if (!self || !run_active || run_generation != generation)
        return;
    end_run();
    emit wizardComplete();
    close();
}

void AudioSetupWizard::end_run()
{
    run_active = false;
    ++run_generation;
    drop_overlay();
}

void AudioSetupWizard::drop_overlay()
{
    if (!overlay)
        return;
    overlay->close();
    delete overlay;
}

void AudioSetupWizard::handle_local_progress_update(int percent, const QString& message)
{
    if (!isVisible())
        return;
    if (!overlay)
        overlay = new ProgressOverlayDialog();
    const QRect area = geometry();
    const int w = 450, h = 180;
    overlay->setGeometry(area.x() + floor_half(area.width() - w), area.y() + floor_half(area.height() - h), w, h);
    if (percent == 0) {
        overlay->update_progress(0, message);
        overlay->show();
        overlay->raise();
        overlay->activateWindow();
        QCoreApplication::processEvents();
    } else {
        overlay->update_progress(percent, message);
    }
}
