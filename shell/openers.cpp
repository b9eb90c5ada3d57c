// Native windows opened from the page (wizard, preset manager, EQ import,
// reference curves, firmware update) and the reference curves in the graph.
#include <QGuiApplication>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

#include "audio_setup_wizard.h"
#include "firmware_update_flow.h"
#include "box_control.h"
#include "page_bridge.h"
#include "undo_ab.h"
#include "loadEQ.h"
#include "loadRefCurve.h"
#include "main_window.h"
#include "preset_manager.h"

namespace {

// Raises an already open window instead of opening a second one.
bool bring_forward(QWidget* w, const QString& log)
{
    if (!w)
        return false;
    log_line(log);
    w->raise();
    w->activateWindow();
    return true;
}

void log_all(const std::vector<std::string>& lines)
{
    for (const auto& l : lines)
        log_line(QString::fromStdString(l));
}

}  // namespace

template <class W, class Match> W* MainWindow::find_subwindow(Match match) const
{
    for (const auto& p : subwindows_) {
        if (auto* w = qobject_cast<W*>(p.data()); w && match(w))
            return w;
    }
    return nullptr;
}

void MainWindow::open_audiosetupwizard()
{
    if (bring_forward(find_subwindow<AudioSetupWizard>([](auto*) { return true; }),
                      QStringLiteral("Audio Setup Wizard is already open.")))
        return;
    offer_preset_backup(QStringLiteral("wizard"), QStringLiteral("the wizard applies its settings"),
                        [this] { build_audiosetupwizard(); });
}

void MainWindow::build_audiosetupwizard()
{
    if (find_subwindow<AudioSetupWizard>([](auto*) { return true; }))
        return;
    auto* w = new AudioSetupWizard(model_id_ == K_MODEL_ISTRA ? 4 : 8);
    wizard_ = w;
    connect(w, &AudioSetupWizard::jsonGenerated, this, &MainWindow::receive_json_from_wiz);
    connect(w, &AudioSetupWizard::mappingJsonGenerated, this, &MainWindow::on_wizard_source_selected);
    connect(w, &AudioSetupWizard::progressUpdate, this, &MainWindow::handle_wizard_progress_update);
    connect(w, &AudioSetupWizard::wizardStarted, this, &MainWindow::handle_wizard_started);
    connect(w, &AudioSetupWizard::wizardComplete, this, &MainWindow::handle_wizard_complete);
    // Everything the wizard sends is one operation: one backup before it,
    // one undo step after it.
    w->before_apply = [this] {
        return !control_ || control_->begin_operation(QStringLiteral("wizard"), QStringLiteral("wizard"));
    };
    w->sending_done_hook = [this] { return !session_ || session_->unsent_frames() == 0; };
    w->notice_hook = [this](const QString& text) { person_->notify(text); };
    // The wizard's reset asks the same question as the page's.
    connect(
        w, &AudioSetupWizard::factoryResetRequested, this, [this] { open_factory_reset_dialog(); },
        Qt::QueuedConnection);

    page_->source_selection([this](const QVariant& v) { on_srcsel_retrieved(v); });

    const QRect g = geometry();
    const int left = std::max(0, g.left() + static_cast<int>(std::floor((g.width() - 900) / 2.0)));
    const int top = std::max(0, g.top() + static_cast<int>(std::floor((g.height() - 720) / 2.0)));
    w->setGeometry(left, top, 900, 720);
    w->show();
    register_subwindow(w);
}

void MainWindow::on_srcsel_retrieved(const QVariant& result)
{
    AudioSetupWizard* wizard = wizard_;
    if (!wizard)
        return;
    if (result.isNull() || !result.isValid()) {
        log_line(QStringLiteral("srcSel from main page is absent; using USB (2)."));
        wizard->sync_input_selection_from_main_page(2);
        return;
    }
    bool ok = false;
    double value = result.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 1e6) {
        log_line(QStringLiteral("Error processing srcSel result: not a whole number: %1").arg(result.toString()));
        wizard->sync_input_selection_from_main_page(2);
        return;
    }
    log_line(QStringLiteral("Retrieved srcSel from main page: %1").arg(static_cast<int>(value)));
    wizard->sync_input_selection_from_main_page(static_cast<int>(value));
}

void MainWindow::open_preset_manager()
{
    if (bring_forward(find_subwindow<PresetManager>([](auto*) { return true; }),
                      QStringLiteral("Preset Manager is already open.")))
        return;
    auto* w = new PresetManager();
    connect(w, &PresetManager::jsonGenerated, this, &MainWindow::receive_json_from_wiz);
    // A recall is undone by restoring the backup made before it.
    w->before_recall = [this](int n) {
        return !control_ ||
            control_->begin_operation(QStringLiteral("preset recall %1").arg(n),
                                      QStringLiteral("preset-recall-%1").arg(n), true);
    };
    // Storing over a preset keeps its old settings in the backups first.
    w->before_save = [this](int n, std::function<void(bool)> go_on) {
        if (!control_) {
            go_on(true);
            return;
        }
        control_->keep_preset_then(n, [go_on](bool go, const QString&) { go_on(go); });
    };
    w->notify = [this](const QString& text) { person_->notify(text); };
    w->when_sent = [this](std::function<void(bool)> sent) {
        if (!control_) {
            sent(false);
            return;
        }
        control_->after_last_operation([sent](const Outcome& o) { sent(o.ok()); });
    };
    w->show();
    register_subwindow(w);
}

void MainWindow::open_load_eq_window(int channel_number)
{
    auto same = [channel_number](LoadEQWindow* w) { return w->channel_number() == channel_number; };
    if (bring_forward(find_subwindow<LoadEQWindow>(same),
                      QStringLiteral("Load EQ Window for channel %1 is already open.").arg(channel_number)))
        return;
    auto* w = new LoadEQWindow(channel_number);
    w->show_information = [this](const QString&, const QString& text) { person_->notify(text); };
    connect(w, &LoadEQWindow::jsonGenerated, this, [this, channel_number](const QString& text) {
        if (!control_) {
            receive_json_from_wiz(text);
            return;
        }
        // One operation: one backup before it (the box read first when
        // needed), one undo step after it.
        control_->begin_operation(QStringLiteral("EQ import OUT %1").arg(channel_number + 1),
                                  QStringLiteral("eq-import-out-%1").arg(channel_number + 1), false,
                                  [this, text](bool opened) {
                                      if (!opened)
                                          return;
                                      receive_json_from_wiz(text);
                                      control_->end_operation();
                                  });
    });
    w->show();
    register_subwindow(w);
}

void MainWindow::open_load_ref_curve_window(int channel_number)
{
    auto same = [channel_number](LoadRefCurveWindow* w) { return w->channel_number() == channel_number; };
    if (bring_forward(
            find_subwindow<LoadRefCurveWindow>(same),
            QStringLiteral("Load Reference Curve Window for channel %1 is already open.").arg(channel_number)))
        return;
    auto* w = new LoadRefCurveWindow(channel_number, ref_curve_file_);
    w->show_information = [this](const QString&, const QString& text) { person_->notify(text); };
    connect(w, &LoadRefCurveWindow::jsonGenerated, this, &MainWindow::receive_json_from_loadRefCurve);
    w->show();
    register_subwindow(w);
}

void MainWindow::receive_json_from_loadRefCurve(const QString& text)
{
    const RefCurvePageUpdate update = ref_curve_page_update(text.toStdString());
    log_all(update.log);
    if (update.document)
        push_document(QString::fromStdString(*update.document));
}

void MainWindow::load_reference_curves()
{
    const RefCurvePageUpdate update = load_ref_curves_page_update(ref_curve_file_.toStdString());
    log_all(update.log);
    if (update.document)
        push_document(QString::fromStdString(*update.document));
}

void MainWindow::reset_reference_curve(int channel_number)
{
    const RefCurvePageUpdate update = reset_ref_curve_page_update(ref_curve_file_.toStdString(), channel_number);
    log_all(update.log);
    if (update.document)
        push_document(QString::fromStdString(*update.document));
}

void MainWindow::open_firmware_update()
{
    if (!firmware_flow_) {
        firmware_flow_ = new FirmwareUpdateFlow(
            this, session_ ? session_->version_port() : nullptr, [this](const QString& js) { page_->run_script(js); },
            flashing_tool_path_);
        // A state read or a bulk load keeps the mask up after the flow ends.
        firmware_flow_->set_mask_holder([this] { return ignore_handle_data_; });
        // The flashing tool runs on its own: whether it changed the box is
        // not known here, so its undo step (restoring the backup) stays.
        firmware_flow_->set_before_update([this] {
            if (!control_)
                return true;
            QString path;
            const bool go_on = control_->back_up_now(QStringLiteral("firmware-update"), &path);
            if (go_on && !path.isEmpty())
                control_->undo_ab()->record_bulk_step(QStringLiteral("firmware update"), path);
            return go_on;
        });
    }
    offer_preset_backup(QStringLiteral("firmware-update"), QStringLiteral("a firmware update"), [this] {
        if (firmware_flow_)
            firmware_flow_->open_firmware_update();
    });
}
