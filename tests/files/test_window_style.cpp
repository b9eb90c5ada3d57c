// What the native windows share: Esc and Enter, the folder and empty name an
// open dialog starts with, and a label that shortens instead of widening.
#include "window_style.h"

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// QApplication keeps using argc and argv after construction, so both are static and live as long
// as it does. The tests share the one instance Qt allows per process.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_window_style";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class WindowStyle : public ::testing::Test {
protected:
    void SetUp() override { application(); }
};

TEST_F(WindowStyle, EscapeClosesAndEnterPressesTheDefaultOnlyWhenEnabled)
{
    QPointer<QWidget> window = new QWidget;
    // Closing deletes the window, so the QPointer turning null shows that Escape closed it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    auto* field = new QLineEdit(window);
    auto* ok = new QPushButton("OK", window);
    layout->addWidget(field);
    layout->addWidget(ok);
    int pressed = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++pressed; });
    install_window_keys(window, ok);
    window->show();
    EXPECT_TRUE(ok->isDefault());

    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(pressed, 2);
    // Main and keypad Enter brought the count to 2; with the button disabled, a third press has to
    // leave it there.
    ok->setEnabled(false);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pressed, 2);

    QTest::keyClick(field, Qt::Key_Escape);
    // The delete is a posted event and no event loop runs here, so it is delivered by hand before
    // the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(WindowStyle, StartFolderAlwaysExists)
{
    QTemporaryDir home;
    const QByteArray old = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // The fresh home has no Documents folder yet, so this call has to come up with some other
    // folder that exists.
    const QString without = documents_start_folder();
    QDir(home.path()).mkpath("Documents");
    const QString with = documents_start_folder();
    qputenv("HOME", old);
    EXPECT_TRUE(QFileInfo(without).isDir()) << without.toStdString();
    EXPECT_EQ(with, QDir(home.path()).filePath("Documents"));
}

TEST_F(WindowStyle, OpenDialogStartsInTheFolderWithAnEmptyName)
{
    QTemporaryDir folder;
    QString directory, name = "unset";
    // ask_open_file_name blocks until its dialog ends, so this has to be queued first and runs
    // inside the dialog's event loop. It captures itself by reference to queue another look while
    // no dialog is up.
    std::function<void()> look = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, look);  // not up yet
            return;
        }
        directory = dialog->directory().absolutePath();
        // If no such field is found, name stays "unset" and the last check fails.
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name = edit->text();
        dialog->reject();
    };
    QTimer::singleShot(0, look);
    const QString chosen = ask_open_file_name(nullptr, "Open File", folder.path(), "JSON Files (*.json)");
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(directory, QDir(folder.path()).absolutePath());
    EXPECT_EQ(name, "");
}

TEST_F(WindowStyle, ElidedLabelShortensWhatDoesNotFitAndKeepsTheText)
{
    const QString path = "/home/someone/Documents/car tuning/2025 winter/front stage/very long file name.json";
    ElidedLabel label(path);
    // At 200 pixels the path is cut with an ellipsis (U+2026) while text() stays whole; 2000
    // pixels show all of it.
    label.resize(200, 30);
    EXPECT_EQ(label.text(), path);
    EXPECT_TRUE(label.shown_text().contains(QChar(0x2026))) << label.shown_text().toStdString();
    EXPECT_LT(label.minimumSizeHint().width(), 120);
    label.resize(2000, 30);
    EXPECT_EQ(label.shown_text(), path);
}

}  // namespace
