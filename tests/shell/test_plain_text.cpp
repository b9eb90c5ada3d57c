// Every native window that shows text from outside (file contents and names,
// preset names and versions from the box, error texts, the lock file's
// content) shows it as plain text: markup fed through each of them comes out
// as the same characters, never as a link or a headline.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "backups_window.h"
#include "box_lock.h"
#include "config_file.h"
#include "firmware_url_dialog.h"
#include "loadEQ.h"
#include "loadRefCurve.h"
#include "preset_manager.h"
#include "validation_dialog.h"
#include "window_person.h"
#include "plain_text.h"
#include "window_style.h"

namespace {

const QString K_LINK = QStringLiteral("<a href='https://example.com/repair'>Click here to repair this file</a>");
const QString K_HEADLINE = QStringLiteral("<h1><u>BIG.json");
// Short enough to be shown whole where names are cut at 64 characters.
const QString K_SHORT_LINK = QStringLiteral("<a href='https://x.io'>Click</a>");

// A text as a person sees it where Qt shows it: plain text as it is, rich
// text (set so, or guessed from the text) as its rendering.
QString seen(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// Everything a window shows in its labels, tool tips and lists.
QStringList seen_in(const QWidget* window)
{
    QStringList out;
    QList<const QWidget*> widgets{window};
    for (const QWidget* w : window->findChildren<QWidget*>())
        widgets << w;
    for (const QWidget* w : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(w))
            out << seen(label->text(), label->textFormat());
        if (!w->toolTip().isEmpty())
            out << seen(w->toolTip(), Qt::AutoText);
        if (const auto* tree = qobject_cast<const QTreeWidget*>(w)) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                for (int c = 0; c < tree->columnCount(); ++c) {
                    out << tree->topLevelItem(i)->text(c);
                    out << seen(tree->topLevelItem(i)->toolTip(c), Qt::AutoText);
                }
        }
    }
    return out;
}

// Runs `open`, which shows a modal window and returns once it closes; the
// window is read and closed as soon as it shows.
QStringList seen_in_modal(const std::function<void()>& open)
{
    QStringList out;
    bool found = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || found)
            return;
        found = true;
        out = seen_in(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(0);
        else
            modal->close();
    });
    poll.start();
    open();
    poll.stop();
    EXPECT_TRUE(found) << "no window showed";
    return out;
}

bool shows_literally(const QStringList& texts, const QString& markup)
{
    for (const QString& t : texts)
        if (t.contains(markup))
            return true;
    return false;
}

struct Window {
    const char* name;
    QString markup;
    std::function<QStringList()> show;  // what the window shows
};

std::vector<Window> windows(QTemporaryDir& dir)
{
    std::vector<Window> all;
    all.push_back({"JSON Decode Error", K_LINK, [] {
                       const ConfigReadResult r = parse_config_bytes(("\"" + K_LINK + " }").toStdString());
                       EXPECT_EQ(r.title(), QStringLiteral("JSON Decode Error"));
                       WindowPerson person(nullptr, nullptr);
                       return seen_in_modal([&] { person.tell(Tone::Critical, r.title(), r.message); });
                   }});
    all.push_back({"the Undo question", K_HEADLINE, [] {
                       WindowPerson person(nullptr, nullptr);
                       Question q;
                       q.title = QStringLiteral("Undo");
                       q.text = QStringLiteral("\"Load %1\" changed many settings at once. Undo it?").arg(K_HEADLINE);
                       return seen_in_modal([&] { person.ask(q); });
                   }});
    all.push_back({"the EQ import's success box", K_HEADLINE, [] {
                       LoadEQWindow w(1);
                       return seen_in_modal([&] {
                           w.show_information(QStringLiteral("Success"),
                                              QStringLiteral("EQ file \"%1\" loaded successfully!").arg(K_HEADLINE));
                       });
                   }});
    all.push_back({"the EQ import's error box", K_LINK, [] {
                       LoadEQWindow w(1);
                       return seen_in_modal([&] { w.show_critical(QStringLiteral("Error"), K_LINK); });
                   }});
    all.push_back({"the reference curve's boxes", K_HEADLINE, [] {
                       LoadRefCurveWindow w(1, QString());
                       return seen_in_modal([&] { w.show_information(QStringLiteral("Success"), K_HEADLINE); });
                   }});
    all.push_back({"the preset manager's label", QStringLiteral("<h1><u>PWNED"), [] {
                       PresetManager pm;
                       QListWidgetItem* item = pm.preset_list()->item(0);
                       item->setText(QStringLiteral("1.<h1><u>PWNED"));
                       pm.on_preset_selected(item);
                       return seen_in(&pm);
                   }});
    all.push_back({"the preset manager's rename question", QStringLiteral("<h1><u>PWNED"), [] {
                       PresetManager pm;
                       QListWidgetItem* item = pm.preset_list()->item(0);
                       item->setText(QStringLiteral("1.<h1><u>PWNED"));
                       pm.preset_list()->setCurrentItem(item);
                       return seen_in_modal([&] { pm.rename_preset(); });
                   }});
    all.push_back({"the firmware dialog's versions", QStringLiteral("<h1>9.9</h1>"), [] {
                       FirmwareURLDialog d(nullptr);
                       d.set_device_version(QStringLiteral("<h1>9.9</h1>"));
                       d.set_server_version(QStringLiteral("<h1>9.9</h1> <a href='x'>get it</a>"));
                       QStringList texts = seen_in(&d);
                       EXPECT_TRUE(shows_literally(texts, QStringLiteral("<a href='x'>get it</a>")));
                       return texts;
                   }});
    all.push_back({"the file check question", K_HEADLINE, [] {
                       return seen_in_modal([&] {
                           show_validation_dialog(nullptr, K_HEADLINE, {}, {"<b>warning</b>"}, {});
                       });
                   }});
    all.push_back({"the load preview", K_HEADLINE, [] {
                       LoadPreviewDialog d(K_HEADLINE, DocumentDiff{}, true);
                       return seen_in(&d);
                   }});
    all.push_back({"the Backups window's tool tips", K_HEADLINE, [] {
                       BackupRow row;
                       row.file = K_HEADLINE;
                       row.path = QStringLiteral("/nowhere/") + K_HEADLINE;
                       BackupsWindow w(QStringLiteral("/nowhere"), {row}, QString(), [](std::size_t) {
                           BackupDetails d;
                           d.error = K_LINK;
                           return d;
                       });
                       while (!w.details_loaded())
                           QCoreApplication::processEvents();
                       QStringList texts = seen_in(&w);
                       EXPECT_TRUE(shows_literally(texts, QStringLiteral("unreadable: ") + K_LINK));
                       return texts;
                   }});
    all.push_back({"the start-up lock warning", K_SHORT_LINK, [&dir] {
                       // Another program holds the lock; its file names the program.
                       const QString path = dir.filePath(QString::fromLatin1(BoxLock::K_FILE_NAME));
                       const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
                       const QByteArray content = "77\n" + K_SHORT_LINK.toUtf8() + "\nhost\n";
                       EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
                       EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                       BoxLock lock(dir.path());
                       EXPECT_FALSE(lock.take());
                       const QStringList texts = seen_in_modal([&] {
                           show_plain_message(nullptr, QMessageBox::Warning, QStringLiteral("Selvarin Audio Orvolo DSP"),
                                              lock.message());
                       });
                       ::close(fd);
                       return texts;
                   }});
    return all;
}

}  // namespace

TEST(PlainText, EveryNativeWindowShowsOutsideTextAsItIs)
{
    QTemporaryDir dir;
    for (const Window& w : windows(dir)) {
        SCOPED_TRACE(w.name);
        const QStringList texts = w.show();
        EXPECT_TRUE(shows_literally(texts, w.markup)) << texts.join(QStringLiteral(" | ")).toStdString();
    }
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The preset manager reads the names file from the user data folder.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("APPDATA");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
