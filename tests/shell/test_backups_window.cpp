// The Backups window shows its list before any backup is read, then reads
// the files one per turn of the event loop, newest first, keeping no
// document; a row can be restored once its file has been read.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <QListWidget>

#include "backups_window.h"
#include "box_backups.h"
#include "document.h"

namespace {

std::vector<BackupRow> rows_of(int n)
{
    std::vector<BackupRow> rows;
    for (int i = 0; i < n; ++i) {
        BackupRow r;
        r.time = QStringLiteral("2026-12-%1 10:00:00").arg(20 - i);
        r.reason = QStringLiteral("step-%1").arg(i);
        r.file = r.time + QStringLiteral(".json");
        r.path = QStringLiteral("/backups/") + r.file;
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST(BackupsWindow, ShowsTheListFirstAndReadsOneFileAtATime)
{
    std::vector<std::size_t> read;
    BackupsWindow w(QStringLiteral("/backups"), rows_of(3), QString(), [&read](std::size_t i) {
        read.push_back(i);
        BackupDetails d;
        d.readable = i != 1;
        d.error = i == 1 ? QStringLiteral("cut short") : QString();
        if (i == 0)
            d.differences << QStringLiteral("OUT 1: volume -12.0 dB \u2192 -33.0 dB");
        return d;
    });
    QSignalSpy loaded(&w, &BackupsWindow::detailsLoaded);
    // Nothing read yet: every row is listed, none can be restored.
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(w.details_loaded());
    ASSERT_EQ(w.list()->topLevelItemCount(), 3);
    EXPECT_EQ(w.list()->topLevelItem(2)->text(1), QStringLiteral("step-2"));
    EXPECT_EQ(w.list()->topLevelItem(0)->text(2), QStringLiteral("reading\u2026"));
    w.list()->setCurrentItem(w.list()->topLevelItem(0));
    EXPECT_FALSE(w.restore_button()->isEnabled());

    // One file per turn of the event loop, newest first.
    QCoreApplication::processEvents();
    EXPECT_EQ(read, std::vector<std::size_t>{0});
    EXPECT_TRUE(w.restore_button()->isEnabled());
    EXPECT_EQ(w.list()->topLevelItem(0)->text(2), QStringLiteral("OUT 1: volume -12.0 dB \u2192 -33.0 dB"));
    EXPECT_EQ(w.list()->topLevelItem(1)->text(2), QStringLiteral("reading\u2026"));
    while (!w.details_loaded())
        QCoreApplication::processEvents();
    EXPECT_EQ(read, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(w.list()->topLevelItem(1)->text(2), QStringLiteral("unreadable: cut short"));
    EXPECT_EQ(w.list()->topLevelItem(2)->text(2), QStringLiteral("same as the box"));
    w.list()->setCurrentItem(w.list()->topLevelItem(1));
    EXPECT_FALSE(w.restore_button()->isEnabled());

    // A restore names the file; the window read it once and kept nothing.
    QSignalSpy restore(&w, &BackupsWindow::restoreRequested);
    w.ask = [](const QString&, const QString&) { return true; };
    w.list()->setCurrentItem(w.list()->topLevelItem(2));
    w.restore_button()->click();
    ASSERT_EQ(restore.count(), 1);
    EXPECT_EQ(restore.at(0).at(0).toString(), QStringLiteral("/backups/2026-12-18 10:00:00.json"));
    EXPECT_EQ(read.size(), 3u);
}

// Each difference says which side is the box and which the backup.
TEST(BackupsWindow, DifferencesNameTheBoxAndTheBackup)
{
    ordered_json box = make_document_with_channels(8);
    ordered_json kept = box;
    box["context"]["channels"][0]["Mute"] = 1;
    kept["context"]["channels"][0]["Mute"] = 0;
    box["context"]["masterVol"] = -10.0;
    kept["context"]["masterVol"] = -20.0;
    const QStringList lines = differences_with_sides(load_diff(box, kept, 8));
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    for (const QString& l : lines) {
        const int at_box = l.indexOf(QStringLiteral(": box "));
        const int at_backup = l.indexOf(QStringLiteral(" \u2192 backup "));
        EXPECT_GT(at_box, 0) << l.toStdString();
        EXPECT_GT(at_backup, at_box) << l.toStdString();
    }
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("box on \u2192 backup off"))) << lines.join('\n').toStdString();
}

// A row shows its first differences; "… and N more" opens every one, and a
// backup holding presets says so in its row and in the restore question.
TEST(BackupsWindow, AndNMoreOpensTheWholeListAndPresetsAreNamed)
{
    struct Case {
        int differences;
        int children;  // rows under the first line
        bool more;
    };
    for (const Case c : {Case{1, 0, false}, Case{6, 5, false}, Case{7, 6, true}, Case{40, 6, true}}) {
        SCOPED_TRACE(c.differences);
        BackupsWindow w(QStringLiteral("/backups"), rows_of(1), QString(), [&](std::size_t) {
            BackupDetails d;
            d.readable = true;
            for (int k = 0; k < c.differences; ++k)
                d.differences << QStringLiteral("OUT 1: volume: box %1 dB \u2192 backup 0.0 dB").arg(-k);
            d.presets = {1, 2, 3, 4, 5, 6};
            return d;
        });
        while (!w.details_loaded())
            QCoreApplication::processEvents();
        QTreeWidgetItem* row = w.list()->topLevelItem(0);
        ASSERT_EQ(row->childCount(), c.children);
        EXPECT_EQ(row->text(1), QStringLiteral("step-0 + 6 presets"));
        if (!c.more)
            continue;
        QTreeWidgetItem* more = row->child(c.children - 1);
        EXPECT_TRUE(more->text(2).startsWith(QStringLiteral("\u2026 and %1 more").arg(c.differences - 6)))
            << more->text(2).toStdString();
        emit w.list()->itemActivated(more, 2);
        QDialog* all = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top); d && d->findChild<QListWidget*>(QStringLiteral("all_differences")))
                all = d;
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all->findChild<QListWidget*>(QStringLiteral("all_differences"))->count(), c.differences);
        all->close();
        QCoreApplication::processEvents();

        QString asked;
        w.ask = [&asked](const QString&, const QString& text) {
            asked = text;
            return false;
        };
        w.list()->setCurrentItem(row);
        w.restore_button()->click();
        EXPECT_TRUE(asked.contains(QStringLiteral("presets 1, 2, 3, 4, 5, 6"))) << asked.toStdString();
        EXPECT_TRUE(asked.contains(QStringLiteral("sound changes"))) << asked.toStdString();
    }
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
