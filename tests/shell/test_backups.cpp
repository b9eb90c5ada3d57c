// Backups before every operation that overwrites many settings, the preview
// before a file load, and the backups window, with the simulated box.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <iostream>

#include <nlohmann/json.hpp>

#include "audio_setup_wizard.h"
#include "backup_store.h"
#include "backups_window.h"
#include "box_backups.h"
#include "box_state.h"
#include "document_compare.h"
#include "document_file.h"
#include "firmware_update_flow.h"
#include "firmware_url_dialog.h"
#include "loadEQ.h"
#include "parser_html.h"
#include "preset_manager.h"
#include "box_control.h"
#include "shell_fixture.h"
#include "undo_ab.h"

namespace {

using ordered_json = nlohmann::ordered_json;

class BackupsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        hooks.preview = [this](const QStringList& lines, bool apply_by_default) {
            previews << lines.join(QLatin1Char('\n'));
            preview_defaults << apply_by_default;
            return preview_answer;
        };
        update_hooks();
    }

    QString backup_dir() const { return appdata.filePath(QStringLiteral("Orvolo/Backups")); }
    QStringList backups() const { return QDir(backup_dir()).entryList(QDir::Files, QDir::Name | QDir::Reversed); }
    ordered_json backup(const QString& name) const
    {
        const DocumentRead r = read_document_file((backup_dir() + QLatin1Char('/') + name).toStdString());
        EXPECT_TRUE(r.ok()) << r.error;
        return r.document;
    }
    // The box's whole configuration as a file.
    QString box_file(const char* name)
    {
        BoxBackups b(window->device_session());
        const BoxBackups::Snapshot s = b.snapshot();
        EXPECT_TRUE(s.ok) << s.error.toStdString();
        const QString path = appdata.filePath(QString::fromLatin1(name));
        EXPECT_EQ(write_document_file(path.toStdString(), s.document), "");
        return path;
    }
    template <class W> W* open_window() const
    {
        for (const auto& p : window->open_windows())
            if (auto* w = qobject_cast<W*>(p.data()))
                return w;
        return nullptr;
    }
    void settle()
    {
        // A backup after an edit reads the box first; the page's changes wait
        // for the end of that read as they do for any other.
        ASSERT_TRUE(wait_for(
            [&] {
                // Every frame taken by the box model (a reset makes it unknown
                // only then) and no read still waiting for its moment.
                return !window->device_session()->sequence_running() &&
                    window->device_session()->unsent_frames() == 0 && !window->control()->read_scheduled() &&
                    !window->snapshot().ignore_handle_data && window->device_session()->state_current();
            },
            20000));
        pump(300);
    }
    static bool sent(uint8_t cmd)
    {
        for (const auto& f : sim::frames_written())
            if (!f.empty() && f[0] == cmd)
                return true;
        return false;
    }

    QList<bool> preview_defaults;
    bool preview_answer = true;
};

// Each operation: a backup with its reason, holding the box as it was just
// before (a change made from the page a moment earlier included: the box is
// read again for it).
TEST_F(BackupsTest, ABackupOfTheBoxAsItWasIsWrittenBeforeEachBulkOperation)
{
    start_and_settle();
    const QString file = box_file("living-room.json");
    struct Case {
        const char* reason;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"load-living-room",
         [&] {
             hooks.file_dialog = [&](bool, const QString&) { return file; };
             update_hooks();
             window->load_json_from_pc();
         }},
        {"preset-recall-3",
         [&] {
             window->open_preset_manager();
             PresetManager* pm = open_window<PresetManager>();
             pm->preset_list()->setCurrentRow(2);
             pm->load_button()->click();
             pm->close();
         }},
        {"wizard",
         [&] {
             window->handle_data(QStringLiteral("wizard=1"));
             QPointer<AudioSetupWizard> w = open_window<AudioSetupWizard>();
             w->message_box_hook = [](QMessageBox::Icon, const QString&, const QString&) {};
             w->apply_all_settings();
             wait_for([&] { return w.isNull(); }, 20000);
         }},
        {"eq-import-out-6",
         [&] {
             window->open_load_eq_window(5);
             LoadEQWindow* w = open_window<LoadEQWindow>();
             emit w->jsonGenerated(QStringLiteral(R"({"context":{"channels":[{"id":5,"band":[{"gain":-4.5}]}]}})"));
             w->close();
         }},
        {"auto-eq-apply",
         [&] {
             window->handle_data(QStringLiteral("autoeq_apply=") +
                                 QString::fromStdString(percent_encode_value(
                                     R"({"context":{"channels":[{"id":1,"band":[{"gain":-3.5}]}]}})")));
         }},
        {"factory-reset", [&] { window->open_factory_reset_dialog(); }},
        {"firmware-update",
         [&] {
             window->open_firmware_update();
             FirmwareUpdateFlow* flow = window->firmware();
             flow->hooks().run_dialog = [](FirmwareURLDialog*) {};
             pump(500);
             flow->hooks().warning = [](QWidget*, const QString&, const QString&) {};
             flow->hooks().critical = [](QWidget*, const QString&, const QString&) {};
             flow->set_download_dir(appdata.path());
             flow->start_firmware_download(QStringLiteral("http://127.0.0.1:9/none.bin"), {}, false);
         }},
        {"firmware-update",  // the flashing tool opened by hand from the dialog
         [&] {
             FirmwareURLDialog* shown = nullptr;
             window->open_firmware_update();
             FirmwareUpdateFlow* flow = window->firmware();
             flow->hooks().run_dialog = [&shown](FirmwareURLDialog* d) { shown = d; };
             flow->hooks().warning = [](QWidget*, const QString&, const QString&) {};
             pump(500);
             ASSERT_NE(shown, nullptr);
             shown->open_tool_button()->click();
             shown->reject();
         }},
        {"restore", [&] { window->control()->restore_backup(file); }},
    };
    // Confirms the factory reset and answers every message box the windows show.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->accept();
        else if (auto* d = qobject_cast<QDialog*>(modal); d && d->findChild<QPushButton*>(QStringLiteral("confirm")))
            d->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
        else if (d)
            d->reject();
    });
    answer.start(100);
    double volume = -17.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        settle();
        ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 10000));
        volume -= 1.0;
        window->handle_data(QStringLiteral("channel-0-Vol=%1").arg(volume, 0, 'f', 1));
        const QStringList before = backups();
        c.act();
        // The backup follows the change's frame onto the wire.
        wait_for([&] { return backups().size() > before.size(); }, 5000);
        QStringList added = backups();
        for (const QString& name : before)
            added.removeAll(name);
        ASSERT_EQ(added.size(), 1) << backups().join(' ').toStdString();
        // Two backups in the same second get a number after the reason.
        const QRegularExpression named(QStringLiteral("_%1(_[0-9]+)?\\.json$").arg(QLatin1String(c.reason)));
        EXPECT_TRUE(named.match(added.first()).hasMatch()) << added.first().toStdString();
        EXPECT_EQ(backup(added.first())["context"]["channels"][0]["Vol"], volume);
        std::cout << "[ timing ] backup write before " << c.reason << ": " << window->control()->last_backup_write_ms() << " ms\n";
    }
    std::cout << "[ timing ] preview of a whole file: " << window->control()->last_preview_ms() << " ms\n";
    ASSERT_EQ(previews.size(), 1);
    EXPECT_TRUE(preview_defaults.first());
}

// Right after a recall nothing is known of what the box holds: an EQ import
// reads the box first and backs up the recalled settings, without asking.
TEST_F(BackupsTest, AnImportRightAfterARecallBacksUpTheRecalledSettings)
{
    start_and_settle();
    hooks.message_box = [&](int, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" | ") + text;
        return int(QMessageBox::No);
    };
    update_hooks();
    settle();
    window->control()->recall_preset(4);  // "Night": master at -35 dB
    ASSERT_TRUE(wait_for([&] { return sent(K_CMD_PRESET_LOAD) && !window->device_session()->state_current(); }, 5000));
    const QStringList before = backups();
    window->open_load_eq_window(5);
    LoadEQWindow* w = open_window<LoadEQWindow>();
    ASSERT_NE(w, nullptr);
    emit w->jsonGenerated(QStringLiteral(R"({"context":{"channels":[{"id":5,"band":[{"gain":-4.5}]}]}})"));
    settle();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    QStringList added = backups();
    for (const QString& name : before)
        added.removeAll(name);
    ASSERT_EQ(added.size(), 1) << added.join(' ').toStdString();
    ASSERT_TRUE(added.first().contains(QStringLiteral("eq-import-out-6"))) << added.first().toStdString();
    EXPECT_EQ(backup(added.first())["context"]["masterVol"], -35.0);
    EXPECT_EQ(window->undo_and_ab()->history().undo_label(), "EQ import OUT 6");
}

// An operation that gets nothing to the box is no undo step (its backup
// stays); one that does is undone through its backup.
TEST_F(BackupsTest, AnOperationThatSendsNothingLeavesNoUndoStep)
{
    start_and_settle();
    UndoAb* ab = window->undo_and_ab();
    ASSERT_NE(ab, nullptr);
    settle();
    window->handle_data(QStringLiteral("channel-0-Vol=-20.5"));
    settle();
    window->handle_data(QStringLiteral("undo=1"));
    settle();
    ASSERT_FALSE(ab->history().can_undo());
    ASSERT_TRUE(ab->history().can_redo());
    const int backups_before = backups().size();

    window->open_load_eq_window(5);
    LoadEQWindow* w = open_window<LoadEQWindow>();
    ASSERT_NE(w, nullptr);
    emit w->jsonGenerated(QStringLiteral(R"({"context":{"channels":[{"id":5}]}})"));
    settle();
    EXPECT_FALSE(ab->history().can_undo()) << ab->history().undo_label();
    EXPECT_EQ(ab->history().redo_label(), "OUT 1 + OUT 2 volume") << "the redo step comes back";
    EXPECT_EQ(backups().size(), backups_before + 1);

    emit w->jsonGenerated(QStringLiteral(R"({"context":{"channels":[{"id":5,"band":[{"gain":-4.5}]}]}})"));
    settle();
    EXPECT_FALSE(ab->history().can_redo());
    std::vector<std::string> labels;
    while (auto step = ab->history().undo())
        labels.push_back(step->label);
    // One import, one step.
    EXPECT_EQ(labels, (std::vector<std::string>{"EQ import OUT 6"}));
    w->close();
}

TEST_F(BackupsTest, AFailingBackupAsksAndSendsNothingWhenRefused)
{
    start_and_settle();
    const QString file = box_file("a.json");
    // A file where the folder should be: the backup cannot be written (a
    // read-only folder does not stop root).
    QFile blocker(backup_dir());
    ASSERT_TRUE(QDir().mkpath(appdata.filePath(QStringLiteral("Orvolo"))));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    int answer = QMessageBox::No;
    hooks.message_box = [&](int, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" | ") + text;
        return answer;
    };
    update_hooks();
    hooks.file_dialog = [&](bool, const QString&) { return file; };
    update_hooks();
    settle();
    sim::clear_frame_log();
    window->load_json_from_pc();
    QTimer::singleShot(300, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    });
    window->open_factory_reset_dialog();
    settle();
    ASSERT_EQ(boxes.size(), 2) << boxes.join('\n').toStdString();
    for (const QString& b : boxes) {
        EXPECT_TRUE(b.startsWith(QStringLiteral("Backup Failed | The backup was not made: "))) << b.toStdString();
        EXPECT_TRUE(b.contains(QStringLiteral("Go on without a backup?"))) << b.toStdString();
    }
    EXPECT_FALSE(sent(K_CMD_BULK_LOAD));
    EXPECT_FALSE(sent(K_CMD_FACTORY_RESET));

    answer = QMessageBox::Yes;  // going on without it
    window->load_json_from_pc();
    settle();
    EXPECT_TRUE(sent(K_CMD_BULK_LOAD));
}

TEST_F(BackupsTest, ThePreviewListsWhatChangesAndCancelSendsNothing)
{
    start_and_settle();
    const QString file = box_file("a.json");
    window->handle_data(QStringLiteral("channel-2-Vol=-21.0"));
    settle();
    hooks.file_dialog = [&](bool, const QString&) { return file; };
    update_hooks();
    preview_answer = false;
    sim::clear_frame_log();
    window->load_json_from_pc();
    settle();
    ASSERT_EQ(previews.size(), 1);
    // Channels 3 and 4 are one group on this box; equal settings are not listed.
    const QStringList lines = previews.first().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << previews.first().toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("OUT 3: volume -21.0 dB \u2192 "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("OUT 4: volume -21.0 dB \u2192 "))) << lines[1].toStdString();
    EXPECT_TRUE(preview_defaults.first());
    EXPECT_FALSE(sent(K_CMD_BULK_LOAD));
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(BackupsTest, ThePreviewDialogsDefaultFollowsTheChecksAndEscCancels)
{
    const ordered_json from =
        ordered_json::parse(R"({"context":{"channels":[{"id":0,"Vol":-10.0},{"id":1,"Vol":-3.0}]}})");
    ordered_json to = from;
    to["context"]["channels"][1]["Vol"] = -6.0;
    const DocumentDiff diff = compare_documents(from, to);
    ASSERT_EQ(diff.count(), 1u);
    struct Case {
        bool clean;
        int key;
        int result;
    };
    const Case cases[] = {
        {true, Qt::Key_Return, QDialog::Accepted},
        {false, Qt::Key_Return, QDialog::Rejected},
        {true, Qt::Key_Escape, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        LoadPreviewDialog dialog(QStringLiteral("a.json"), diff, c.clean);
        EXPECT_EQ(dialog.apply_button()->isDefault(), c.clean);
        EXPECT_EQ(dialog.cancel_button()->isDefault(), !c.clean);
        ASSERT_EQ(dialog.changes()->topLevelItemCount(), 1);
        const QTreeWidgetItem* group = dialog.changes()->topLevelItem(0);
        EXPECT_EQ(group->text(0), QStringLiteral("OUT 2"));
        ASSERT_EQ(group->childCount(), 1);
        EXPECT_EQ(group->child(0)->text(0), QStringLiteral("volume"));
        EXPECT_EQ(group->child(0)->text(1), QStringLiteral("-3.0 dB"));
        EXPECT_EQ(group->child(0)->text(2), QStringLiteral("-6.0 dB"));
        QTimer::singleShot(200, [&dialog, key = c.key] { QTest::keyClick(&dialog, Qt::Key(key)); });
        EXPECT_EQ(dialog.exec(), c.result) << c.clean << " " << c.key;
    }
}

TEST_F(BackupsTest, TheBackupsWindowRestoresAReadableBackupAndNeverAnUnreadableOne)
{
    start_and_settle();
    window->handle_data(QStringLiteral("channel-0-Vol=-33.0"));
    settle();
    const uint16_t backed_up_volume = sim::box_state().live.channels[0].vol_code;
    ASSERT_TRUE(window->control()->back_up_now(QStringLiteral("test")));
    settle();
    window->handle_data(QStringLiteral("channel-0-Vol=-12.0"));
    settle();
    BackupTime t;
    t.year = 2099, t.month = 1, t.day = 1;
    QFile bad(backup_dir() + QLatin1Char('/') + QString::fromStdString(backup_file_name(t, "garbage")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{\"context\": {\"channels\": [");
    bad.close();

    window->handle_data(QStringLiteral("backups=1"));
    BackupsWindow* w = open_window<BackupsWindow>();
    ASSERT_NE(w, nullptr);
    // The list shows at once; the files are read one after another.
    ASSERT_TRUE(wait_for([&] { return w->details_loaded(); }, 10000));
    ASSERT_EQ(w->rows().size(), 2u);
    EXPECT_FALSE(w->rows()[0].readable);  // the newest: 2099
    EXPECT_TRUE(w->list()->topLevelItem(0)->text(2).startsWith(QStringLiteral("unreadable: ")));
    EXPECT_TRUE(w->rows()[1].readable);
    EXPECT_EQ(w->list()->topLevelItem(1)->text(1), QStringLiteral("test"));
    // Which side is which: the box now, the backup after.
    EXPECT_EQ(w->list()->topLevelItem(1)->text(2), QStringLiteral("OUT 1: volume: box -12.0 dB \u2192 backup -33.0 dB"));
    EXPECT_TRUE(w->close_button()->isDefault());

    w->list()->setCurrentItem(w->list()->topLevelItem(0));
    EXPECT_FALSE(w->restore_button()->isEnabled());
    w->list()->setCurrentItem(w->list()->topLevelItem(1));
    ASSERT_TRUE(w->restore_button()->isEnabled());
    QStringList asked;
    bool restore = false;
    w->ask = [&](const QString& title, const QString& text) {
        asked << title + QStringLiteral(" | ") + text;
        return restore;
    };
    sim::clear_frame_log();
    w->restore_button()->click();
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(sent(K_CMD_BULK_LOAD));

    restore = true;
    w->restore_button()->click();
    ASSERT_TRUE(wait_for([&] { return sent(K_CMD_BULK_LOAD); }, 5000));
    settle();
    EXPECT_EQ(sim::box_state().live.channels[0].vol_code, backed_up_volume);
    // The restore backed the box up first (the 2099 file stays the newest name).
    ASSERT_EQ(backups().size(), 3);
    EXPECT_TRUE(backups()[1].endsWith(QStringLiteral("_restore.json")) ||
                backups()[2].endsWith(QStringLiteral("_restore.json")))
        << backups().join(' ').toStdString();

    // Esc closes the window (once the read after the restore is done: until
    // then the page's buttons wait).
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data && !window->snapshot().read_scheduled; }, 15000));
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 15000));
    window->handle_data(QStringLiteral("backups=1"));
    QPointer<BackupsWindow> again = open_window<BackupsWindow>();
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->isVisible());
    QTest::keyClick(again->list(), Qt::Key_Escape);
    EXPECT_TRUE(wait_for([&] { return again.isNull() || !again->isVisible(); }, 2000));
}

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
