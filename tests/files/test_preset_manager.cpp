// The preset manager window against a preset names file in a temporary user
// data directory; its boxes and input dialog are replaced by recorders.
#include "preset_manager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "window_style.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using nlohmann::ordered_json;

namespace {

struct Shown {
    QString kind, title, text;
};

class PresetManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(appdata_.isValid());
        qputenv("APPDATA", appdata_.path().toUtf8());
    }

    QString names_path() const { return appdata_.path() + "/Orvolo/presetsnames.json"; }

    void put_names(const std::string& bytes) const
    {
        QDir().mkpath(appdata_.path() + "/Orvolo");
        QFile f(names_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    std::string names_bytes() const
    {
        QFile f(names_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
    }

    // Builds the window; the next answer of the input dialog is `answer_`.
    std::unique_ptr<PresetManager> open()
    {
        PresetManagerPrompts p;
        p.information = [this](QWidget*, const QString& t, const QString& x) {
            shown_.push_back({"information", t, x});
        };
        p.warning = [this](QWidget*, const QString& t, const QString& x) { shown_.push_back({"warning", t, x}); };
        p.ask_text = [this](QWidget*, const QString& t, const QString& label, bool* ok) {
            shown_.push_back({"ask", t, label});
            *ok = answer_ok_;
            return answer_;
        };
        p.question = [this](QWidget*, const QString& t, const QString& x) {
            shown_.push_back({"question", t, x});
            return answer_yes_;
        };
        auto w = std::make_unique<PresetManager>(nullptr, p);
        w->setAttribute(Qt::WA_DeleteOnClose, false);  // owned by the test
        return w;
    }

    static QStringList rows(const PresetManager& w)
    {
        QStringList out;
        for (int i = 0; i < w.preset_list()->count(); ++i)
            out << w.preset_list()->item(i)->text();
        return out;
    }

    static void click_row(PresetManager& w, int row)
    {
        w.show();
        QListWidget* list = w.preset_list();
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QTemporaryDir appdata_;
    std::vector<Shown> shown_;
    QString answer_;
    bool answer_ok_ = true;
    bool answer_yes_ = false;
};

const QStringList K_DEFAULT_ROWS = {"1.Preset", "2.Preset", "3.Preset", "4.Preset", "5.Preset", "6.Preset"};

TEST_F(PresetManagerTest, FirstStartShowsDefaultsAndWritesThem)
{
    auto w = open();
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_EQ(names_bytes(),
              "{\n    \"presets\": {\n        \"1\": \"1.Preset\",\n        \"2\": \"2.Preset\",\n"
              "        \"3\": \"3.Preset\",\n        \"4\": \"4.Preset\",\n"
              "        \"5\": \"5.Preset\",\n        \"6\": \"6.Preset\"\n    }\n}");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w->preset_list()->item(i)->data(Qt::UserRole).toInt(), i + 1);
    EXPECT_TRUE(shown_.empty());
}

struct BadFile {
    const char* name;
    std::string bytes;
};

class UnreadableNames : public PresetManagerTest, public ::testing::WithParamInterface<BadFile> { };

TEST_P(UnreadableNames, ShowDefaultsAndLeaveTheFileAsItWas)
{
    put_names(GetParam().bytes);
    testing::internal::CaptureStdout();
    auto w = open();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_EQ(names_bytes(), GetParam().bytes);
    EXPECT_NE(log.find("Error loading preset names: "), std::string::npos) << log;
    EXPECT_TRUE(shown_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableNames,
    ::testing::Values(BadFile{"InvalidJson", "{\"presets\": {\"1\": "}, BadFile{"NotAnObject", "[\"1.A\"]"},
                      BadFile{"PresetsNotAnObject", "{\"presets\": [\"1.A\"]}"},
                      BadFile{"NotUtf8", "{\"presets\": {\"1\": \"\xFF\"}}"},
                      BadFile{"Nested100000Deep",
                              "{\"presets\": {}, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
                      BadFile{"AboveTheSizeLimit", "{\"presets\": {}, \"x\": \"" + std::string(2 << 20, 'x') + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetManagerTest, MissingMemberShowsItsDefaultAndDoesNotRewrite)
{
    const std::string file = R"({"presets": {"1": "1.A", "2": "2.B", "3": "3.C", "5": "5.E", "6": "6.F"}})";
    put_names(file);
    auto w = open();
    EXPECT_EQ(rows(*w), (QStringList{"1.A", "2.B", "3.C", "4.Preset", "5.E", "6.F"}));
    EXPECT_EQ(names_bytes(), file);
}

TEST_F(PresetManagerTest, FileWithoutPresetsShowsDefaults)
{
    put_names(R"({"other": 1})");
    auto w = open();
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_EQ(names_bytes(), R"({"other": 1})");
}

TEST_F(PresetManagerTest, EntryWithoutPrefixIsShownAndPromptedAsIs)
{
    put_names(R"({"presets": {"2": "Party", "3": "3.My.Mix", "4": 7}})");
    auto w = open();
    EXPECT_EQ(rows(*w), (QStringList{"1.Preset", "Party", "3.My.Mix", "4.Preset", "5.Preset", "6.Preset"}));
    answer_ok_ = false;
    for (int row : {1, 2}) {
        click_row(*w, row);
        w->rename_preset();
    }
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].title, "Rename Preset");
    EXPECT_EQ(shown_[0].text, "Enter new name for Party:");
    EXPECT_EQ(shown_[1].text, "Enter new name for My.Mix:");
}

TEST_F(PresetManagerTest, ButtonsAreDisabledUntilARowIsClicked)
{
    auto w = open();
    EXPECT_EQ(w->selection_label()->text(), "No preset selected");
    for (QPushButton* b : {w->save_button(), w->load_button(), w->rename_button()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    click_row(*w, 1);
    EXPECT_EQ(w->selection_label()->text(), "Selected: 2.Preset");
    for (QPushButton* b : {w->save_button(), w->load_button(), w->rename_button()})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
}

TEST_F(PresetManagerTest, RenameSetsRowFileAndEmitsTheNameAlone)
{
    auto w = open();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 2);
    answer_ = "Bass Boost";
    w->rename_preset();
    EXPECT_EQ(w->preset_list()->item(2)->text(), "3.Bass Boost");
    EXPECT_EQ(ordered_json::parse(names_bytes())["presets"]["3"], "3.Bass Boost");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(ordered_json::parse(spy.at(0).at(0).toString().toStdString()),
              ordered_json::parse(R"({"context":{"version":"0.01","presetRename":{"index":3,"name":"Bass Boost"}}})"));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, "Enter new name for Preset:");
}

TEST_F(PresetManagerTest, CancelledOrEmptyRenameChangesNothing)
{
    auto w = open();
    const std::string before = names_bytes();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 0);
    for (auto [ok, text] : {std::pair{false, QString("Typed")}, {true, QString()}}) {
        answer_ok_ = ok;
        answer_ = text;
        w->rename_preset();
    }
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_EQ(names_bytes(), before);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(PresetManagerTest, ANameLongerThanTheBoxKeepsIsRefusedWithTheReason)
{
    auto w = open();
    const std::string before = names_bytes();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 1);
    answer_ = "Living room late night";  // 22 characters
    w->rename_preset();
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_EQ(names_bytes(), before);
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].kind, "warning");
    EXPECT_TRUE(shown_[1].text.contains("up to 14 characters")) << shown_[1].text.toStdString();
    EXPECT_TRUE(shown_[1].text.contains("has 22")) << shown_[1].text.toStdString();
    answer_ = "Fourteen chars";  // exactly what the box keeps
    w->rename_preset();
    EXPECT_EQ(w->preset_list()->item(1)->text(), "2.Fourteen chars");
}

TEST_F(PresetManagerTest, RenameKeepsOtherMembersAndWritesNonAsciiAsIs)
{
    put_names("{\"presets\": {\"1\": \"1.A\", \"7\": \"7.Hidden\"}, \"note\": \"kept\"}");
    auto w = open();
    click_row(*w, 0);
    answer_ = " Caf\xC3\xA9 ";
    w->rename_preset();
    EXPECT_EQ(names_bytes(),
              "{\n    \"presets\": {\n        \"1\": \"1. Caf\xC3\xA9 \",\n"
              "        \"7\": \"7.Hidden\"\n    },\n    \"note\": \"kept\"\n}");
}

TEST_F(PresetManagerTest, RenameKeepsABrokenFileAsACopyAndWritesTheNamesAnew)
{
    put_names("{\"presets\": {\"1\": ");
    auto w = open();
    click_row(*w, 0);
    answer_ = "Live";
    testing::internal::CaptureStdout();
    w->rename_preset();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names_bytes(),
              "{\n    \"presets\": {\n        \"1\": \"1.Live\",\n        \"2\": \"2.Preset\",\n"
              "        \"3\": \"3.Preset\",\n        \"4\": \"4.Preset\",\n        \"5\": \"5.Preset\",\n"
              "        \"6\": \"6.Preset\"\n    }\n}");
    const QStringList copies =
        QDir(appdata_.path() + "/Orvolo").entryList({"presetsnames.json.broken-*"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(appdata_.path() + "/Orvolo/" + copies[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll().toStdString(), "{\"presets\": {\"1\": ");
    EXPECT_NE(log.find("kept as '"), std::string::npos) << log;
    ASSERT_EQ(shown_.size(), 1u);  // the question; no "Save Error"
    EXPECT_EQ(shown_[0].kind, "ask");
}

TEST_F(PresetManagerTest, NamesFileThatIsAFifoNeitherBlocksNorIsReplaced)
{
    QDir().mkpath(appdata_.path() + "/Orvolo");
    ASSERT_EQ(mkfifo(names_path().toStdString().c_str(), 0600), 0);
    testing::internal::CaptureStdout();
    auto w = open();
    click_row(*w, 0);
    answer_ = "Live";
    w->rename_preset();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows(*w)[0], "1.Live");
    EXPECT_TRUE(QFileInfo(names_path()).exists());
    EXPECT_FALSE(QFileInfo(names_path()).isFile());
    EXPECT_NE(log.find("is not a regular file"), std::string::npos) << log;
}

TEST_F(PresetManagerTest, SaveAndLoadEmitTheirDocumentsThenInform)
{
    auto w = open();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 4);
    w->save_button()->click();
    w->load_button()->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(ordered_json::parse(spy.at(0).at(0).toString().toStdString()).dump(),
              R"({"context":{"version":"0.01","presetSave":5}})");
    EXPECT_EQ(ordered_json::parse(spy.at(1).at(0).toString().toStdString()).dump(),
              R"({"context":{"version":"0.01","presetLoad":5}})");
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[0].title, "Save Preset");
    EXPECT_EQ(shown_[0].text, "Preset saved to device.");
    EXPECT_EQ(shown_[1].title, "Load Preset");
    EXPECT_EQ(shown_[1].text, "Preset loaded from device.");
}

// A folder where the names file should be makes every write fail.
TEST_F(PresetManagerTest, WriteFailureWarnsButKeepsTheRenameAndEmits)
{
    QDir().mkpath(names_path());
    auto w = open();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 0);
    answer_ = "Live";
    testing::internal::CaptureStdout();
    w->rename_preset();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w->preset_list()->item(0)->text(), "1.Live");
    EXPECT_EQ(w->preset_names()["1"], "1.Live");
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].kind, "warning");
    EXPECT_EQ(shown_[1].title, "Save Error");
    EXPECT_TRUE(shown_[1].text.startsWith("Failed to save preset names.\n\nError saving preset names: "))
        << shown_[1].text.toStdString();
    EXPECT_GT(shown_[1].text.size(), QString("Failed to save preset names.\n\nError saving preset names: ").size());
    EXPECT_NE(log.find("Error saving preset names: "), std::string::npos);
}

TEST_F(PresetManagerTest, UserDataDirThatCannotBeMadeFallsBackToDefaults)
{
    QFile blocker(appdata_.path() + "/Orvolo");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStdout();
    auto w = open();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows(*w), K_DEFAULT_ROWS);
    EXPECT_NE(log.find("Error loading preset names: "), std::string::npos) << log;
}

TEST_F(PresetManagerTest, WindowTitleGeometryAndLifetime)
{
    auto w = std::make_unique<PresetManager>();
    EXPECT_EQ(w->windowTitle(), "Preset Manager");
    EXPECT_EQ(w->geometry(), QRect(100, 100, 600, 300));
    EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
}

TEST_F(PresetManagerTest, DarkStyleOnlyWithTheFont)
{
    const QString font = QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath("../../WebPages2/font/Aptos.ttf");
    if (!QFile::exists(font))
        GTEST_SKIP() << "page font not in this checkout";
    const QString saved = QDir::currentPath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(open()->styleSheet().isEmpty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to load custom font."), std::string::npos);
    QDir().mkpath("WebPages2/font");
    QFile::copy(font, "WebPages2/font/Aptos.ttf");
    const QString style = open()->styleSheet();
    QDir::setCurrent(saved);
    EXPECT_TRUE(style.contains("#2e2e2e")) << style.toStdString();
    EXPECT_TRUE(style.contains("18px"));
}

// The label, the highlighted row and the row the actions use are one.
void expect_row_in_step(const PresetManager& w, int row)
{
    const QList<QListWidgetItem*> selected = w.preset_list()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(w.preset_list()->row(selected.first()), row);
    EXPECT_EQ(w.selection_label()->text(), "Selected: " + w.preset_list()->item(row)->text());
}

TEST_F(PresetManagerTest, ArrowKeysMoveTheSelectionTheLabelAndTheActionTogether)
{
    auto w = open();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 1);
    QListWidget* list = w->preset_list();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    expect_row_in_step(*w, 3);
    w->load_button()->click();
    QTest::keyClick(list, Qt::Key_Up);
    expect_row_in_step(*w, 2);
    w->save_button()->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(ordered_json::parse(spy.at(0).at(0).toString().toStdString())["context"]["presetLoad"], 4);
    EXPECT_EQ(ordered_json::parse(spy.at(1).at(0).toString().toStdString())["context"]["presetSave"], 3);
}

TEST_F(PresetManagerTest, LabelFollowsARenameAndAClearedSelection)
{
    auto w = open();
    click_row(*w, 4);
    answer_ = "Club";
    w->rename_button()->click();
    expect_row_in_step(*w, 4);
    EXPECT_EQ(w->selection_label()->text(), "Selected: 5.Club");

    QListWidget* list = w->preset_list();
    const QRect rect = list->visualItemRect(list->item(4));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(w->selection_label()->text(), "No preset selected");
    for (QPushButton* b : {w->save_button(), w->load_button(), w->rename_button()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
}

TEST_F(PresetManagerTest, SavingOverANamedPresetAsksFirst)
{
    put_names("{\"presets\": {\"1\": \"1.Preset\", \"2\": \"2.Bass & Sub\"}}");
    auto w = open();
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 0);
    w->save_button()->click();  // a default name: no question
    ASSERT_EQ(spy.count(), 1);
    shown_.clear();

    click_row(*w, 1);
    answer_yes_ = false;
    w->save_button()->click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].kind, "question");
    EXPECT_EQ(shown_[0].title, "Overwrite Preset");
    EXPECT_EQ(shown_[0].text, "Preset 2 holds \"Bass & Sub\".\n\nReplace it with the current settings of the box?");
    EXPECT_EQ(spy.count(), 1);  // No: nothing sent

    answer_yes_ = true;
    w->save_button()->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(ordered_json::parse(spy.at(1).at(0).toString().toStdString())["context"]["presetSave"], 2);
    EXPECT_EQ(shown_.back().title, "Save Preset");
}

TEST_F(PresetManagerTest, RealOverwriteQuestionHasNoAsDefaultAndEscapeSaysNo)
{
    put_names("{\"presets\": {\"3\": \"3.Live\"}}");
    PresetManagerPrompts p;
    p.information = [](QWidget*, const QString&, const QString&) {};
    auto w = std::make_unique<PresetManager>(nullptr, p);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy spy(w.get(), &PresetManager::jsonGenerated);
    click_row(*w, 2);
    bool seen = false;
    QString default_text;
    std::function<void()> answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, answer);  // the box is not up yet
            return;
        }
        seen = true;
        if (box->defaultButton())
            default_text = box->defaultButton()->text().remove('&');
        QTest::keyClick(box, Qt::Key_Escape);
    };
    QTimer::singleShot(0, answer);
    w->save_button()->click();
    ASSERT_TRUE(seen);
    EXPECT_EQ(default_text, "No");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(PresetManagerTest, EscapeClosesTheWindow)
{
    PresetManagerPrompts p;
    QPointer<PresetManager> w = new PresetManager(nullptr, p);
    w->show();
    QTest::keyClick(w->preset_list(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST_F(PresetManagerTest, DisabledButtonsLookClearlyDifferent)
{
    QWidget window;
    window.setStyleSheet("QWidget { background-color: #2e2e2e; color: white; } " + dark_button_style());
    auto* layout = new QHBoxLayout(&window);
    auto* on = new QPushButton("Rename Preset", &window);
    auto* off = new QPushButton("Rename Preset", &window);
    off->setEnabled(false);
    layout->addWidget(on);
    layout->addWidget(off);
    window.show();
    auto brightest = [](QPushButton* b) {
        const QImage image = b->grab().toImage();
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    // Enabled text is white; disabled text stays dim grey.
    EXPECT_GE(brightest(on), 240);
    EXPECT_LE(brightest(off), 140);
}

}  // namespace

int main(int argc, char** argv)
{
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
