// The Backups window shows its list before any backup is read, then reads
// the files one per turn of the event loop, newest first, keeping no
// document; a row can be restored once its file has been read.
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "backups_window.h"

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

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
