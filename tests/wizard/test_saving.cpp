// "Save Preset File": the detail lines replace the summary, the document is
// written with four spaces of indentation, and every outcome is reported.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>

#include "wizard_test_support.h"

namespace {

const char* const two_way_four_outputs_file = R"({
    "context": {
        "channels": [
            {
                "id": 0,
                "chname": "L Tweeter",
                "driver": 4,
                "group": 4,
                "bandlpfEnable": 0,
                "bandlpfFreq": 20000,
                "bandlpfRolloff": 12,
                "bandhpfEnable": 1,
                "bandhpfFreq": 3500,
                "bandhpfRolloff": 12,
                "input": [
                    {
                        "inputGain": 100.0
                    },
                    {
                        "inputGain": 0
                    },
                    {
                        "inputGain": 0
                    },
                    {
                        "inputGain": 0
                    }
                ]
            },
            {
                "id": 1,
                "group": 0,
                "driver": 0,
                "input": [
                    {
                        "inputGain": 50.0
                    },
                    {
                        "inputGain": 50.0
                    },
                    {
                        "inputGain": 0
                    },
                    {
                        "inputGain": 0
                    }
                ]
            }
        ],
        "xovWooferEnable": 0,
        "xovTweeterEnable": 1,
        "xovMidRangeHPEnable": 0,
        "xovMidRangeLPEnable": 0,
        "xovMidRangeEnable": 0
    }
})";

QString read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

TEST_F(WizardTest, SavingWritesTheWholeDocumentIndentedByFourSpaces)
{
    QTemporaryDir dir;
    make_wizard(2);
    set_outputs(*wizard, {{K_TWEET, K_LEFT}, {K_NONE, K_MONO}});
    save_path = dir.filePath("wizard.json");
    wizard->generate_json();
    EXPECT_EQ(read_all(save_path), QString(two_way_four_outputs_file));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, QMessageBox::Information);
    EXPECT_EQ(messages[0].title, "Success");
    EXPECT_EQ(messages[0].text, "Configuration JSON has been saved.");
    EXPECT_EQ(wizard->summary_text->toPlainText(),
              "A High Pass Filter was applied to the L Tweeter (CH1) at 3500 Hz with a LR -24dB/Oct slope.");
}

TEST_F(WizardTest, SaveDialogStartsInTheDocumentsFolderWithTheJsonFilter)
{
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    ASSERT_TRUE(QDir(home.path()).mkdir("Documents"));
    make_wizard(8);
    wizard->generate_json();
    qputenv("HOME", old_home);
    ASSERT_EQ(save_requests.size(), 1u);
    EXPECT_EQ(save_requests[0][0], "Save Configuration");
    EXPECT_EQ(save_requests[0][1], QDir(home.path()).filePath("Documents"));
    EXPECT_EQ(save_requests[0][2], "JSON files (*.json)");
}

TEST_F(WizardTest, CancelledSaveWritesNothingAndSaysSo)
{
    make_wizard(8);
    save_path.clear();
    wizard->generate_json();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_EQ(messages[0].text, "The configuration JSON was not saved.");
    // The detail lines are shown even so.
    EXPECT_TRUE(wizard->summary_text->toPlainText().startsWith("A Low Pass Filter"));
}

TEST_F(WizardTest, FailedSaveReportsTheSystemErrorAndKeepsTheWizard)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    make_wizard(8);
    save_path = dir.filePath("not-a-folder/wizard.json");
    wizard->generate_json();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(messages[0].title, "Error");
    EXPECT_TRUE(messages[0].text.startsWith("Failed to save preset: "));
    EXPECT_GT(messages[0].text.size(), QString("Failed to save preset: ").size());
    EXPECT_FALSE(wizard.isNull());
    EXPECT_EQ(read_all(dir.filePath("not-a-folder")), "");
}

TEST_F(WizardTest, SavingOverAnEarlierFileReplacesItWhole)
{
    QTemporaryDir dir;
    save_path = dir.filePath("wizard.json");
    {
        QFile f(save_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'x'));
    }
    make_wizard(8);
    wizard->generate_json();
    const QString text = read_all(save_path);
    EXPECT_EQ(text, QString::fromStdString(wizard->generate_configuration().dump(4)));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files) == QStringList{"wizard.json"});
}

}  // namespace
