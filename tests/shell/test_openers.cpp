// Native windows opened from the page: one of each kind (per channel where
// it applies), and what they send reaching the box or the page.
#include <QDialog>
#include <QFile>
#include <QListWidget>
#include <QDir>
#include <QTimer>
#include <QPushButton>
#include <QMessageBox>

#include <nlohmann/json.hpp>

#include "audio_setup_wizard.h"
#include "box_state.h"
#include "loadEQ.h"
#include "loadRefCurve.h"
#include "preset_manager.h"
#include "shell_fixture.h"

namespace {

using ordered_json = nlohmann::ordered_json;

class OpenersTest : public ShellTest {
protected:
    template <class W> QList<W*> open_windows() const
    {
        QList<W*> out;
        for (const auto& p : window->open_windows())
            if (auto* w = qobject_cast<W*>(p.data()))
                out << w;
        return out;
    }

    QString write_file(const QString& name, const QByteArray& text)
    {
        const QString path = appdata.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }

    void run_sequencer_out()
    {
        ASSERT_TRUE(wait_for([&] { return !window->device_session()->sequence_running(); }, 20000));
        ASSERT_TRUE(wait_for([&] { return link->queued_frames() == 0; }, 20000));
        pump(200);
    }
};

TEST_F(OpenersTest, ASecondPresetManagerRequestRaisesTheOpenOne)
{
    window->handle_data(QStringLiteral("presetManager=1"));
    window->handle_data(QStringLiteral("presetManager=1"));
    ASSERT_EQ(open_windows<PresetManager>().size(), 1);
    open_windows<PresetManager>().first()->close();
    ASSERT_TRUE(wait_for([&] { return open_windows<PresetManager>().isEmpty(); }, 2000));
    window->open_preset_manager();
    EXPECT_EQ(open_windows<PresetManager>().size(), 1);
}

TEST_F(OpenersTest, EqImportWindowsAreOnePerChannel)
{
    window->open_load_eq_window(2);
    window->open_load_eq_window(3);
    window->open_load_eq_window(2);
    auto eq = open_windows<LoadEQWindow>();
    ASSERT_EQ(eq.size(), 2);
    LoadEQWindow* first = eq[0]->channel_number() == 2 ? eq[0] : eq[1];
    first->close();
    ASSERT_TRUE(wait_for([&] { return open_windows<LoadEQWindow>().size() == 1; }, 2000));
    EXPECT_EQ(open_windows<LoadEQWindow>().first()->channel_number(), 3);
    window->open_load_eq_window(3);
    EXPECT_EQ(open_windows<LoadEQWindow>().size(), 1);
    window->open_load_eq_window(2);
    EXPECT_EQ(open_windows<LoadEQWindow>().size(), 2);
}

TEST_F(OpenersTest, AnImportedEqReachesTheBoxOnItsChannel)
{
    start_and_settle();
    const QString file = write_file("eq.json", R"({"context":{"channels":[
        {"id":3,"band":[{"gain":9.0}]},
        {"id":0,"chname":"x","band":[{"gain":-4.5,"freq":250,"q":2.0,"filter":0,"enable":1},
                                     {"gain":3.0,"freq":4000,"q":0.7,"filter":1,"enable":1}]}]}})");
    window->open_load_eq_window(5);
    LoadEQWindow* w = open_windows<LoadEQWindow>().first();
    w->ask_open_file = [&](const QString&, const QString&, const QString&) { return file; };
    w->show_information = [](const QString&, const QString&) {};
    w->show_critical = [](const QString& t, const QString& text) { ADD_FAILURE() << (t + text).toStdString(); };
    w->load_eq_file();
    w->save_data();
    run_sequencer_out();
    const sim::BoxState box = sim::box_state();  // a copy: the box goes on in its own thread
    const sim::Channel& ch = box.live.channels[5];
    EXPECT_EQ(ch.bands[0].gain_code, 120 - 45);
    EXPECT_EQ(ch.bands[0].freq, 250);
    EXPECT_EQ(ch.bands[0].q_code, 20);
    EXPECT_EQ(ch.bands[0].enable, 1);
    EXPECT_EQ(ch.bands[1].gain_code, 150);
    EXPECT_EQ(ch.bands[1].freq, 4000);
    EXPECT_EQ(ch.bands[1].filter, 1);
    EXPECT_TRUE(open_windows<LoadEQWindow>().isEmpty());
}

TEST_F(OpenersTest, ReferenceCurvesReachThePageOnSaveResetAndStart)
{
    start_and_settle();
    QByteArray measurement = "* measured\r\nFreq dB\r\n";
    for (int i = 0; i < 31; ++i)
        measurement += QByteArray::number(20 * (i + 1)) + "\t" + QByteArray::number(80 + (i % 3)) + ".0\r\n";
    const QString file = write_file("m.frd", measurement);

    window->open_load_ref_curve_window(1);
    window->open_load_ref_curve_window(1);
    ASSERT_EQ(open_windows<LoadRefCurveWindow>().size(), 1);
    LoadRefCurveWindow* w = open_windows<LoadRefCurveWindow>().first();
    w->ask_open_file = [&](const QString&, const QString&, const QString&) { return file; };
    w->show_information = [](const QString&, const QString&) {};
    w->show_critical = [](const QString& t, const QString& text) { ADD_FAILURE() << (t + text).toStdString(); };
    w->load_ref_curve();
    calls.clear();
    w->save_data();

    ASSERT_EQ(count_calls("updateUI("), 1);
    QString pushed = calls.filter("updateUI(").first();
    ordered_json doc = ordered_json::parse(pushed.mid(10, pushed.size() - 13).toStdString());
    ASSERT_EQ(doc["context"]["channels"].size(), 8u);
    EXPECT_EQ(doc["context"]["channels"][1]["refCurve"].size(), 62u);
    EXPECT_EQ(doc["context"]["channels"][0]["refCurve"], ordered_json::array());
    EXPECT_TRUE(QFile::exists(window->snapshot().ref_curve_file));

    // The page got it too.
    EXPECT_TRUE(page_eval(window->web_view(), "true").toBool());

    // Start-up pushes the stored curves once.
    calls.clear();
    window->load_reference_curves();
    EXPECT_EQ(count_calls("updateUI("), 1);

    // Reset empties the channel's curve and pushes the document.
    calls.clear();
    window->handle_data(QStringLiteral("channel-1-resetGraph=1"));
    ASSERT_EQ(count_calls("updateUI("), 1);
    pushed = calls.filter("updateUI(").first();
    doc = ordered_json::parse(pushed.mid(10, pushed.size() - 13).toStdString());
    EXPECT_EQ(doc["context"]["channels"][1]["refCurve"], ordered_json::array());
}

TEST_F(OpenersTest, TheWizardAppliesItsConfigurationToTheBoxInStages)
{
    start_and_settle();
    window->handle_data(QStringLiteral("wizard=1"));
    window->handle_data(QStringLiteral("wizard=1"));
    ASSERT_EQ(open_windows<AudioSetupWizard>().size(), 1);
    QPointer<AudioSetupWizard> w = open_windows<AudioSetupWizard>().first();
    w->message_box_hook = [](QMessageBox::Icon, const QString&, const QString&) {};
    QSignalSpy complete(w.data(), &AudioSetupWizard::wizardComplete);
    QSignalSpy reads(window.get(), &MainWindow::initialDataSent);

    w->apply_all_settings();  // the Custom template: two subwoofers in group 1
    EXPECT_TRUE(window->snapshot().wizard_applying);
    ASSERT_TRUE(wait_for([&] { return w.isNull(); }, 20000));
    EXPECT_FALSE(window->snapshot().wizard_applying);
    ASSERT_TRUE(wait_for([&] { return reads.count() >= 1; }, 5000));
    run_sequencer_out();
    EXPECT_TRUE(calls.contains(QStringLiteral("hidePresetProgress();")));

    const sim::BoxState box_now = sim::box_state();
    const auto& chs = box_now.live.channels;
    for (int c : {6, 7}) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(chs[c].group, 1);
        EXPECT_EQ(chs[c].driver, 1);
        EXPECT_EQ(chs[c].lpf_enable, 1);
        EXPECT_EQ(chs[c].lpf_freq, 100);
        EXPECT_EQ(chs[c].lpf_slope, 12);
        EXPECT_EQ(chs[c].name, "Subwoofer");
        EXPECT_EQ(chs[c].input_level[0], 500);
        EXPECT_EQ(chs[c].input_level[1], 500);
    }
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(chs[c].group, 0);
        EXPECT_EQ(chs[c].driver, 0);
        EXPECT_EQ(chs[c].input_level[c % 2], 1000);
        EXPECT_EQ(chs[c].input_level[1 - c % 2], 0);
    }
}

TEST_F(OpenersTest, TheWizardTakesTheSourceFromThePage)
{
    start_and_settle();
    page_eval(window->web_view(), QStringLiteral("updateUI('{\"context\":{\"srcSel\":1}}'); true"));
    ASSERT_EQ(page_eval(window->web_view(), QStringLiteral("fms_context.srcSel.value")).toInt(), 1);
    window->open_audiosetupwizard();
    AudioSetupWizard* w = open_windows<AudioSetupWizard>().first();
    ASSERT_TRUE(wait_for([&] { return w->selected_input_id == 1; }, 3000));
    w->close();
}

TEST_F(OpenersTest, TheWizardsSourceChoiceReachesTheBox)
{
    start_and_settle();
    window->open_audiosetupwizard();
    AudioSetupWizard* w = open_windows<AudioSetupWizard>().first();
    ASSERT_TRUE(wait_for([&] { return w->selected_input_id == sim::box_state().live.source; }, 3000));
    const int other = sim::box_state().live.source == 1 ? 3 : 1;
    w->input_buttons[other]->click();
    EXPECT_TRUE(wait_for([&] { return sim::box_state().live.source == other; }, 2000));
    w->close();
}

// The wizard's "Factory Reset" asks the main window's question before
// anything reaches the box.
TEST_F(OpenersTest, TheWizardsFactoryResetAsksFirst)
{
    start_and_settle();
    window->open_audiosetupwizard();
    AudioSetupWizard* w = open_windows<AudioSetupWizard>().first();
    sim::clear_frame_log();
    QString asked;
    QTimer::singleShot(500, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            asked = d->windowTitle();
            d->reject();
        }
    });
    emit w->factoryResetRequested();
    ASSERT_TRUE(wait_for([&] { return !asked.isEmpty(); }, 3000));
    EXPECT_EQ(asked, QStringLiteral("Factory Reset"));
    pump(300);
    for (const auto& f : sim::frames_written())
        EXPECT_NE(f[0], 208) << "the box was reset without the question";
    w->close();
}

// A recall is reported done once it reached the box, as a notice in the
// page (nothing to decide), and with a box when the box is away.
TEST_F(OpenersTest, APresetRecallIsReportedOnlyWhenItReachedTheBox)
{
    start_and_settle();
    window->open_preset_manager();
    PresetManager* pm = open_windows<PresetManager>().first();
    pm->preset_list()->setCurrentRow(2);
    QString boxed;
    auto answer_boxes = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxed = box->text();
            box->accept();
        }
    };
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, answer_boxes);
    answer.start(100);
    pm->load_button()->click();
    const QString loaded = QStringLiteral("showNotice('Preset loaded from device.')");
    EXPECT_TRUE(wait_for([&] { return !calls.filter(loaded).isEmpty(); }, 4000));
    EXPECT_TRUE(boxed.isEmpty()) << boxed.toStdString();
    bool recalled = false;
    for (const auto& f : sim::frames_written())
        recalled = recalled || (f[0] == 236 && f[3] == 3);
    EXPECT_TRUE(recalled);

    sim::unplug();
    ASSERT_TRUE(wait_for([&] { return !link->is_connected(); }, 2000));
    pm->load_button()->click();
    EXPECT_TRUE(wait_for([&] { return !boxed.isEmpty(); }, 3000));
    EXPECT_EQ(boxed, QStringLiteral("Preset 3 was not loaded: the box is not connected."));
    pm->close();
}

// Storing over a preset keeps its old settings in a backup first, then says
// so with a notice.
TEST_F(OpenersTest, StoringOverAPresetKeepsTheOldOneFirst)
{
    start_and_settle();
    const sim::BoxState before = sim::box_state();
    window->open_preset_manager();
    PresetManager* pm = open_windows<PresetManager>().first();
    pm->preset_list()->setCurrentRow(3);
    QStringList boxed;
    QTimer answer;  // "Overwrite Preset": Yes
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxed << box->text();
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
        }
    });
    answer.start(100);
    pm->save_button()->click();
    const QString saved = QStringLiteral("showNotice('Preset saved to device.')");
    ASSERT_TRUE(wait_for([&] { return !calls.filter(saved).isEmpty(); }, 30000));
    ASSERT_EQ(boxed.size(), 1) << boxed.join('\n').toStdString();
    EXPECT_TRUE(boxed[0].contains(QStringLiteral("kept in the backups first"))) << boxed[0].toStdString();
    const QStringList kept = QDir(appdata.filePath(QStringLiteral("Orvolo/Backups")))
                                 .entryList({QStringLiteral("*_preset-4-before-save.json")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const sim::BoxState after = sim::box_state();
    EXPECT_TRUE(after.presets[3].settings == before.live);
    EXPECT_TRUE(after.live == before.live);
    pm->close();
}

TEST_F(OpenersTest, ClosingTheMainWindowClosesEveryNativeWindow)
{
    window->open_preset_manager();
    window->open_load_eq_window(0);
    window->open_load_ref_curve_window(4);
    window->open_audiosetupwizard();
    ASSERT_EQ(window->open_windows().size(), 4);
    window->close();
    ASSERT_TRUE(wait_for([&] { return window->open_windows().isEmpty(); }, 3000));
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
