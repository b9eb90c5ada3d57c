// EQ import: the preview taken from a configuration file, the document that
// "Load" emits, and the window's boxes, signal and closing.
#include "loadEQ.h"

#include <cmath>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include "eq_import_preview.h"
#include "eq_response.h"
#include "filter_list.h"
#include "mirror.h"
#include "response_plot.h"

using nlohmann::ordered_json;

namespace {

const ordered_json K_TWO_BANDS = ordered_json::parse(R"([
  {"gain": -3.5, "freq": 120, "enable": 1, "filter": 0, "q": 1.4},
  {"gain": 2.0, "freq": 4000, "enable": 0, "filter": 2, "q": 0.7}
])");

ordered_json file_doc(const ordered_json& channels)
{
    return {{"context", {{"version", "0.01"}, {"channels", channels}}}};
}

// ---------------------------------------------------------------------------
// The preview
// ---------------------------------------------------------------------------

struct PreviewCase {
    const char* name;
    ordered_json doc;
    ordered_json preview;  // null: the document is refused
};

std::vector<PreviewCase> preview_cases()
{
    ordered_json first = {{"id", 0}, {"chname", "Left"}, {"Vol", -10.0}, {"band", K_TWO_BANDS}};
    return {
        {"TakesIdAndBandOfChannelZero",
         file_doc({{{"id", 1}, {"band", {{{"gain", 1.0}}}}}, first}),
         {{{"id", 0}, {"band", K_TWO_BANDS}}}},
        {"FirstOfTwoChannelsWithIdZeroWins",
         file_doc({{{"id", 0}, {"band", {{{"q", 5.0}}}}}, {{"id", 0}, {"band", K_TWO_BANDS}}}),
         {{{"id", 0}, {"band", {{{"q", 5.0}}}}}}},
        {"DecimalIdZeroCounts",
         file_doc({{{"id", 0.0}, {"band", ordered_json::array()}}}),
         {{{"id", 0.0}, {"band", ordered_json::array()}}}},
        {"BandObjectsPassUnchecked",
         file_doc({{{"id", 0}, {"band", {{{"odd", "x"}}, 7}}}}),
         {{{"id", 0}, {"band", {{{"odd", "x"}}, 7}}}}},
        {"NoChannelWithIdZeroGivesEmptyList", file_doc({{{"id", 1}}, {{"id", "0"}}, {{"id", false}}}),
         ordered_json::array()},
        {"MissingBandGivesEmptyBand", file_doc({{{"id", 0}}}), {{{"id", 0}, {"band", ordered_json::array()}}}},
        {"NullBandIsLeftOut", file_doc({{{"id", 0}, {"band", nullptr}}}), {{{"id", 0}}}},
        {"MissingContextGivesEmptyList", {{"other", 1}}, ordered_json::array()},
        {"MissingChannelsGivesEmptyList", {{"context", {{"version", "0.01"}}}}, ordered_json::array()},
        {"ListAtTheTopIsRefused", ordered_json::array({1, 2}), nullptr},
        {"ContextNotAnObjectIsRefused", {{"context", "x"}}, nullptr},
        {"ChannelsNotAListIsRefused", {{"context", {{"channels", {{"id", 0}}}}}}, nullptr},
        {"ChannelEntryNotAnObjectIsRefused", file_doc({5, {{"id", 0}}}), nullptr},
        {"BandNotAListIsRefused", file_doc({{{"id", 0}, {"band", "flat"}}}), nullptr},
    };
}

class EqPreview : public ::testing::TestWithParam<PreviewCase> { };

TEST_P(EqPreview, HoldsChannelZerosIdAndBand)
{
    const PreviewCase& c = GetParam();
    if (c.preview.is_null()) {
        EXPECT_THROW(eq_preview_from_document(c.doc), std::invalid_argument);
    } else {
        EXPECT_EQ(eq_preview_from_document(c.doc).dump(), c.preview.dump());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EqPreview, ::testing::ValuesIn(preview_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The emitted document
// ---------------------------------------------------------------------------

TEST(EqDocument, PlacesPreviewObjectAtTheChannelWithItsId)
{
    ordered_json preview = {{{"id", 0}, {"band", K_TWO_BANDS}}};
    ordered_json doc = eq_document_for_channel(preview.dump(2), 5);
    EXPECT_EQ(doc["context"]["version"], "0.01");
    ordered_json channels = doc["context"]["channels"];
    ASSERT_EQ(channels.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        if (i != 5) {
            EXPECT_EQ(channels[i], ordered_json::object()) << i;
        }
    }
    EXPECT_EQ(channels[5].dump(), ordered_json({{"id", 5}, {"band", K_TWO_BANDS}}).dump());
}

TEST(EqDocument, EmptyPreviewGivesEightEmptyChannels)
{
    ordered_json doc = eq_document_for_channel("[]", 2);
    EXPECT_EQ(doc["context"]["channels"], ordered_json(std::vector<ordered_json>(8, ordered_json::object())));
}

TEST(EqDocument, IdIsAddedWhereThePreviewHasNone)
{
    ordered_json doc = eq_document_for_channel(R"([{"band": []}])", 0);
    EXPECT_EQ(doc["context"]["channels"][0].dump(), R"({"band":[],"id":0})");
}

TEST(EqDocument, RefusesWhatIsNotAPreview)
{
    for (std::string text : {"", "   ", "{\"id\": 0}", "[5]", "[{\"id\": 0}"}) {
        EXPECT_ANY_THROW(eq_document_for_channel(text, 0)) << text;
    }
    EXPECT_THROW(eq_document_for_channel("[]", 8), std::invalid_argument);
    EXPECT_THROW(eq_document_for_channel("[]", -1), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_load_eq";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class LoadEqWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        mirror().reset_for_tests();
        open_window(5);
    }
    void TearDown() override
    {
        delete window.data();
        deferred_deletes();
    }
    void open_window(int channel)
    {
        window = new LoadEQWindow(channel);
        window->ask_open_file = [this](const QString& title, const QString& folder, const QString& filter) {
            events.push_back("dialog " + title.toStdString() + " | " + filter.toStdString());
            start_folder = folder;
            return next_file;
        };
        window->show_information = [this](const QString& title, const QString& text) {
            events.push_back("information " + title.toStdString() + " | " + text.toStdString());
        };
        window->show_critical = [this](const QString& title, const QString& text) {
            events.push_back("critical " + title.toStdString() + " | " + text.toStdString());
        };
        window->show();
    }
    QString eq_file(const std::string& name, const std::string& text)
    {
        QString path = dir.filePath(QString::fromStdString(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }
    void deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QStringList button_texts() const
    {
        QStringList texts;
        for (QPushButton* button : window->findChildren<QPushButton*>())
            texts << button->text();
        return texts;
    }
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    QPointer<LoadEQWindow> window;
    QString next_file;
    QString start_folder;
    std::vector<std::string> events;
};

TEST_F(LoadEqWindowTest, IsBuiltForItsChannel)
{
    EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 6");
    EXPECT_EQ(window->channel_number(), 5);
    EXPECT_EQ(window->geometry().size(), QSize(760, 560));  // room for the band table and the curve
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window->file_label()->text(), "No file loaded");
    EXPECT_TRUE(window->preview()->isReadOnly());
    EXPECT_TRUE(window->preview()->toPlainText().isEmpty());
    EXPECT_EQ(button_texts(), QStringList({"Browse...", "Load", "Cancel"}));
}

TEST_F(LoadEqWindowTest, BrowseThenLoadEmitsTheBandsForChannelSix)
{
    next_file = eq_file("saved.json", file_doc({{{"id", 0}, {"chname", "L"}, {"band", K_TWO_BANDS}}}).dump(4));
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              "dialog Open File | EQ Files (*.json *.txt);;JSON Files (*.json);;Filter Lists (*.txt);;All Files (*)");
    EXPECT_EQ(events[1], "information Success | EQ file loaded successfully!");
    EXPECT_EQ(window->file_label()->text(), next_file);
    EXPECT_EQ(window->preview()->toPlainText().toStdString(),
              ordered_json({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump(2));

    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    window->save_data();
    ASSERT_EQ(spy.count(), 1);
    ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
    ordered_json channels = doc["context"]["channels"];
    ASSERT_EQ(channels.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        if (i != 5) {
            EXPECT_EQ(channels[i], ordered_json::object()) << i;
        }
    }
    EXPECT_EQ(channels[5].dump(), ordered_json({{"id", 5}, {"band", K_TWO_BANDS}}).dump());
    deferred_deletes();
    EXPECT_FALSE(window);
}

TEST_F(LoadEqWindowTest, FileWithoutChannelZeroLoadsAndEmitsEmptyChannels)
{
    next_file = eq_file("other.json", file_doc({{{"id", 3}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "information Success | EQ file loaded successfully!");
    EXPECT_EQ(window->preview()->toPlainText(), "[]");

    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    window->save_data();
    ASSERT_EQ(spy.count(), 1);
    ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
    EXPECT_EQ(doc["context"]["channels"], ordered_json(std::vector<ordered_json>(8, ordered_json::object())));
}

TEST_F(LoadEqWindowTest, LoadBeforeAnyFileFailsAndKeepsTheWindow)
{
    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    window->save_data();
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("critical Error | Failed to process data: ", 0), 0u) << events[0];
    deferred_deletes();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(LoadEqWindowTest, FailedBrowseKeepsPreviousContents)
{
    next_file = eq_file("good.json", file_doc({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    QString preview = window->preview()->toPlainText();
    QString label = window->file_label()->text();
    for (const std::string& bad : std::vector<std::string>{"{\"context\": ", "[1, 2]", std::string("\xFF\0\x01", 3)}) {
        events.clear();
        next_file = eq_file("bad.json", bad);
        window->load_eq_file();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].rfind("critical Error | Failed to load EQ file: ", 0), 0u) << events[1];
        EXPECT_EQ(window->preview()->toPlainText(), preview);
        EXPECT_EQ(window->file_label()->text(), label);
    }
    events.clear();
    next_file = dir.filePath("missing.json");
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("critical Error | Failed to load EQ file: cannot read", 0), 0u) << events[1];
}

TEST_F(LoadEqWindowTest, CancelledBrowseChangesNothing)
{
    window->load_eq_file();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(window->file_label()->text(), "No file loaded");
}

TEST_F(LoadEqWindowTest, NullBandPreviewEmitsIdAlone)
{
    next_file = eq_file("null.json", file_doc({{{"id", 0}, {"band", nullptr}}}).dump());
    window->load_eq_file();
    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    window->save_data();
    ASSERT_EQ(spy.count(), 1);
    ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
    EXPECT_EQ(doc["context"]["channels"][5], ordered_json({{"id", 5}}));
}

TEST_F(LoadEqWindowTest, CancelClosesWithoutEmitting)
{
    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    ASSERT_NE(button("Cancel"), nullptr);
    button("Cancel")->click();
    deferred_deletes();
    EXPECT_FALSE(window);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(LoadEqWindowTest, DeeplyNestedFileFailsWithAReason)
{
    next_file = eq_file("deep.json",
                        R"({"context":{"channels":[{"id":0,"band":)" + std::string(100000, '[') +
                            std::string(100000, ']') + "}]}}");
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "critical Error | Failed to load EQ file: JSON text nested deeper than 64 levels");
    EXPECT_TRUE(window->preview()->toPlainText().isEmpty());
}

TEST_F(LoadEqWindowTest, SpecialFilesFailWithoutBlocking)
{
    next_file = dir.filePath("pipe.json");
    ASSERT_EQ(mkfifo(next_file.toStdString().c_str(), 0600), 0);
    window->load_eq_file();
    next_file = dir.filePath("zero.json");
    ASSERT_TRUE(QFile::link("/dev/zero", next_file));
    window->load_eq_file();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i : {1u, 3u}) {
        EXPECT_EQ(events[i].rfind("critical Error | Failed to load EQ file: ", 0), 0u) << events[i];
        EXPECT_NE(events[i].find("is not a regular file"), std::string::npos) << events[i];
    }
}

TEST_F(LoadEqWindowTest, ImpossibleChannelNumberGivesNoNegativeTitleAndCannotLoad)
{
    delete window.data();
    open_window(2147483647);
    EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 2147483648");
    EXPECT_THROW(eq_document_for_channel("[]", window->channel_number()), std::invalid_argument);
}

TEST(LoadEqChecked, WindowForACheckedChannel)
{
    application();
    auto* window = new LoadEQWindow(*OutputChannel::from(3, 4));
    EXPECT_EQ(window->windowTitle(), "Load EQ from file - Channel 4");
    EXPECT_EQ(window->channel_number(), 3);
    delete window;
}

// ---------------------------------------------------------------------------
// The band curve
// ---------------------------------------------------------------------------

struct ResponseCase {
    const char* name;
    ordered_json band;
    double hz;
    double db;  // expected level, within 0.1 dB
};

std::vector<ResponseCase> response_cases()
{
    auto band = [](int filter, int freq, double gain, double q) {
        return ordered_json{{"gain", gain}, {"freq", freq}, {"enable", 1}, {"filter", filter}, {"q", q}};
    };
    return {
        {"PeakHasItsGainAtItsFrequency", band(0, 1000, 6.0, 1.0), 1000, 6.0},
        {"PeakIsFlatFarAway", band(0, 1000, 6.0, 4.0), 20, 0.0},
        {"HighShelfHoldsItsGainAtTheTop", band(1, 1000, 4.0, 0.7), 20000, 4.0},
        {"LowShelfHoldsItsGainAtTheBottom", band(2, 200, -6.0, 0.7), 10, -6.0},
        {"LowPassIsThreeDbDownAtItsCorner", band(4, 1000, 0.0, 0.7071), 1000, -3.0},
        {"HighPassIsThreeDbDownAtItsCorner", band(5, 1000, 0.0, 0.7071), 1000, -3.0},
        {"DisabledBandIsFlat", {{"gain", 6.0}, {"freq", 1000}, {"enable", 0}, {"filter", 0}, {"q", 1.0}}, 1000, 0.0},
        {"TypeTheProgramCannotDrawIsFlat", band(7, 1000, 6.0, 1.0), 1000, 0.0},
        {"TextValueIsFlat", {{"gain", "6"}, {"freq", 1000}, {"enable", 1}, {"filter", 0}, {"q", 1.0}}, 1000, 0.0},
        {"BandThatIsNoObjectIsFlat", 7, 1000, 0.0},
    };
}

class BandResponse : public ::testing::TestWithParam<ResponseCase> { };

TEST_P(BandResponse, MatchesThePagesCurve)
{
    const ResponseCase& c = GetParam();
    std::vector<double> db = bands_response_db(ordered_json::array({c.band}), {c.hz});
    ASSERT_EQ(db.size(), 1u);
    EXPECT_NEAR(db[0], c.db, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Table, BandResponse, ::testing::ValuesIn(response_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BandResponse, NotchCutsDeepAndBandsAdd)
{
    ordered_json notch = {{"gain", 0.0}, {"freq", 1000}, {"enable", 1}, {"filter", 3}, {"q", 5.0}};
    EXPECT_LT(bands_response_db(ordered_json::array({notch}), {1000})[0], -40.0);
    ordered_json peak = {{"gain", 3.0}, {"freq", 500}, {"enable", 1}, {"filter", 0}, {"q", 2.0}};
    EXPECT_NEAR(bands_response_db(ordered_json::array({peak, peak}), {500})[0], 6.0, 0.01);
    ordered_json no_q = peak;
    no_q.erase("q");
    ordered_json q_07 = peak;
    q_07["q"] = 0.7;
    EXPECT_DOUBLE_EQ(bands_response_db(ordered_json::array({no_q}), {800})[0],
                     bands_response_db(ordered_json::array({q_07}), {800})[0]);
}

// ---------------------------------------------------------------------------
// Channel choices and band rows
// ---------------------------------------------------------------------------

TEST(EqChoices, EveryUsableChannelIsOfferedAndChannelZeroIsPreselected)
{
    ordered_json doc = file_doc({{{"id", 1}, {"chname", "Sub"}, {"band", {{{"gain", 1.0}}}}},
                                 {{"id", 0}, {"chname", "Left"}, {"band", K_TWO_BANDS}},
                                 5,
                                 {{"id", 2}, {"band", "flat"}},
                                 {{"band", ordered_json::array()}}});
    EqChannelChoices choices = eq_channel_choices(doc);
    std::vector<std::string> labels;
    for (const auto& c : choices.choices)
        labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Channel 2 - Sub", "Channel 1 - Left", "Entry 5"}));
    EXPECT_EQ(choices.preselected, 1);
    EXPECT_EQ(choices.choices[1].preview.dump(), eq_preview_from_document(doc).dump());
    EXPECT_EQ(choices.choices[0].preview.dump(), ordered_json({{{"id", 1}, {"band", {{{"gain", 1.0}}}}}}).dump());
}

TEST(EqChoices, WithoutChannelZeroNothingIsPreselected)
{
    EqChannelChoices choices = eq_channel_choices(file_doc({{{"id", 3}, {"band", K_TWO_BANDS}}}));
    ASSERT_EQ(choices.choices.size(), 1u);
    EXPECT_EQ(choices.preselected, -1);
    EXPECT_TRUE(eq_channel_choices({{"context", {{"version", "0.01"}}}}).choices.empty());
    EXPECT_THROW(eq_channel_choices(ordered_json::array({1})), std::invalid_argument);
}

TEST(EqChoices, BandRowsNameTypesAndUnits)
{
    ordered_json bands = K_TWO_BANDS;
    bands.push_back({{"filter", 7}});
    bands.push_back(7);
    bands.push_back({{"freq", "x"}, {"gain", nullptr}});
    using Row = std::vector<std::string>;
    EXPECT_EQ(eq_band_rows(bands),
              (std::vector<Row>{
                  {"1", "Peak", "120 Hz", "-3.5 dB", "1.40", "On"},
                  {"2", "Low Shelf", "4.00 kHz", "+2.0 dB", "0.70", "Off"},
                  {"3", "Filter type 7", "-", "-", "-", "-"},
                  {"4", "7", "-", "-", "-", "-"},
                  {"5", "-", "\"x\"", "-", "-", "-"},
              }));
}

// ---------------------------------------------------------------------------
// The window's table, curve, channel choice and keys
// ---------------------------------------------------------------------------

QStringList row_texts(QTableWidget* table, int row)
{
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out << table->item(row, c)->text();
    return out;
}

// True when a pixel near `at` has roughly the colour.
bool colour_near(const QImage& image, QPointF at, QColor colour)
{
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            QPoint p(static_cast<int>(at.x()) + dx, static_cast<int>(at.y()) + dy);
            if (!image.rect().contains(p))
                continue;
            QColor c = image.pixelColor(p);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60) {
                return true;
            }
        }
    }
    return false;
}

const ordered_json K_SUB_BANDS = ordered_json::parse(R"([
  {"gain": 6.0, "freq": 40, "enable": 1, "filter": 2, "q": 0.7}
])");

TEST_F(LoadEqWindowTest, TwoChannelFileShowsChannelZeroAsATableAndTakesThePickedOne)
{
    next_file = eq_file("two.json",
                        file_doc({{{"id", 0}, {"chname", "Left"}, {"band", K_TWO_BANDS}},
                                  {{"id", 1}, {"chname", "Sub"}, {"band", K_SUB_BANDS}}})
                            .dump());
    EXPECT_FALSE(window->load_button()->isEnabled());
    window->load_eq_file();
    EXPECT_TRUE(QFileInfo(start_folder).isDir()) << start_folder.toStdString();
    EXPECT_EQ(window->file_label()->toolTip(), next_file);

    QComboBox* choice = window->channel_choice();
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->currentText(), "Channel 1 - Left");
    ASSERT_EQ(window->band_table()->rowCount(), 2);
    EXPECT_EQ(row_texts(window->band_table(), 0), QStringList({"1", "Peak", "120 Hz", "-3.5 dB", "1.40", "On"}));
    EXPECT_TRUE(window->load_button()->isEnabled());
    EXPECT_FALSE(window->preview()->isVisible());

    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down);
    EXPECT_EQ(choice->currentText(), "Channel 2 - Sub");
    ASSERT_EQ(window->band_table()->rowCount(), 1);
    EXPECT_EQ(row_texts(window->band_table(), 0), QStringList({"1", "Low Shelf", "40 Hz", "+6.0 dB", "0.70", "On"}));

    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    QTest::keyClick(choice, Qt::Key_Return);  // Enter presses "Load", the default button
    ASSERT_EQ(spy.count(), 1);
    ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
    EXPECT_EQ(doc["context"]["channels"][5].dump(), ordered_json({{"id", 5}, {"band", K_SUB_BANDS}}).dump());
    deferred_deletes();
    EXPECT_FALSE(window);
}

TEST_F(LoadEqWindowTest, CurveOfTheFileIsDrawnOverTheChannelsPresentEq)
{
    ordered_json present = ordered_json::parse(R"([{"gain": -6.0, "freq": 1000, "enable": 1, "filter": 0, "q": 1.0}])");
    mirror().latest_acad_data["context"]["channels"] = ordered_json::array();
    for (int i = 0; i < 8; ++i)
        mirror().latest_acad_data["context"]["channels"].push_back({{"band", present}});
    delete window.data();
    open_window(5);
    EXPECT_EQ(window->plot()->series().size(), 1u);  // nothing loaded: the present EQ alone

    next_file = eq_file("one.json", file_doc({{{"id", 0}, {"band", K_SUB_BANDS}}}).dump());
    window->load_eq_file();
    const auto& series = window->plot()->series();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].name, "Channel 6 now");
    EXPECT_TRUE(series[0].dashed);
    EXPECT_EQ(series[1].name, "From the file");

    QImage image = window->plot()->grab().toImage();
    const double sub_level = bands_response_db(K_SUB_BANDS, {30.0})[0];
    const double present_level = bands_response_db(present, {1000.0})[0];
    EXPECT_TRUE(colour_near(image, window->plot()->to_pixel(30.0, sub_level), series[1].color));
    EXPECT_TRUE(colour_near(image, window->plot()->to_pixel(1000.0, present_level), series[0].color));
}

TEST_F(LoadEqWindowTest, FileWithoutChannelZeroLetsTheUserPick)
{
    next_file = eq_file("no_zero.json", file_doc({{{"id", 3}, {"chname", "Mid"}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    EXPECT_EQ(window->channel_choice()->currentIndex(), -1);
    EXPECT_EQ(window->band_table()->rowCount(), 0);
    EXPECT_FALSE(window->load_button()->isEnabled());

    window->channel_choice()->setFocus();
    QTest::keyClick(window->channel_choice(), Qt::Key_Down);
    EXPECT_EQ(window->channel_choice()->currentText(), "Channel 4 - Mid");
    EXPECT_EQ(window->band_table()->rowCount(), 2);
    EXPECT_TRUE(window->load_button()->isEnabled());
    EXPECT_EQ(window->preview()->toPlainText().toStdString(),
              ordered_json({{{"id", 3}, {"band", K_TWO_BANDS}}}).dump(2));
}

TEST_F(LoadEqWindowTest, JsonStaysBehindItsButton)
{
    next_file = eq_file("j.json", file_doc({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    EXPECT_FALSE(window->preview()->isVisible());
    QTest::mouseClick(window->json_toggle(), Qt::LeftButton);
    EXPECT_TRUE(window->preview()->isVisible());
    EXPECT_EQ(window->json_toggle()->text(), "Hide JSON");
}

TEST_F(LoadEqWindowTest, EscapeClosesWithoutEmitting)
{
    next_file = eq_file("e.json", file_doc({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    QTest::keyClick(window->band_table(), Qt::Key_Escape);
    deferred_deletes();
    EXPECT_FALSE(window);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(LoadEqWindowTest, EnterOnAFocusedButtonPressesThatButton)
{
    next_file = eq_file("f.json", file_doc({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    QPushButton* cancel = button("Cancel");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    deferred_deletes();
    EXPECT_FALSE(window);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(LoadEqWindowTest, DeepNotchDoesNotSquashTheCurve)
{
    next_file = eq_file(
        "notch.json",
        file_doc({{{"id", 0}, {"band", {{{"gain", 0.0}, {"freq", 1000}, {"enable", 1}, {"filter", 3}, {"q", 20.0}}}}}})
            .dump());
    window->load_eq_file();
    const auto [low, high] = window->plot()->level_range();
    EXPECT_GE(low, -30.0);
    EXPECT_LE(high, 30.0);
}

// ---------------------------------------------------------------------------
// Filter lists of measurement programs
// ---------------------------------------------------------------------------

const std::string K_FILTER_LIST = "Filter Settings file\r\n"
                                  "\r\n"
                                  "Equaliser: Generic\r\n"
                                  "Preamp: -4.0 dB\r\n"
                                  "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00\r\n"
                                  "Filter  2: ON  LS       Fc   45.0 Hz  Gain   5.0 dB\r\n"
                                  "Filter  3: OFF PK       Fc  180.0 Hz  Gain  -3.0 dB  Q  3.00\r\n"
                                  "Filter  4: ON  PK       Fc  250.0 Hz  Gain -16.0 dB  Q  5.00\r\n"
                                  "Filter  5: ON  HS       Fc 9000.0 Hz  Gain  -2.5 dB  Q  0.70\r\n"
                                  "Filter  6: ON  <b>X</b> Fc 300 Hz\r\n";

TEST_F(LoadEqWindowTest, FilterListShowsItsBandsTheRefusalsAndBothCurves)
{
    ordered_json present = ordered_json::parse(R"([{"gain": 3.0, "freq": 2000, "enable": 1, "filter": 0, "q": 1.0}])");
    mirror().latest_acad_data["context"]["channels"] = ordered_json::array();
    for (int i = 0; i < 8; ++i)
        mirror().latest_acad_data["context"]["channels"].push_back({{"band", present}});
    delete window.data();
    open_window(2);

    next_file = eq_file("living room.txt", K_FILTER_LIST);
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "information Success | EQ file loaded successfully!");
    EXPECT_EQ(window->channel_choice()->currentText(), "Filter list: 3 filters taken, 3 not");
    EXPECT_FALSE(window->channel_choice()->isEnabled());

    // Three bands taken, the other five switched off.
    QTableWidget* table = window->band_table();
    ASSERT_EQ(table->rowCount(), 8);
    EXPECT_EQ(table->item(0, 1)->text(), "Peak");
    EXPECT_EQ(table->item(1, 1)->text(), "Low Shelf");
    EXPECT_EQ(table->item(2, 1)->text(), "High Shelf");
    EXPECT_EQ(table->item(2, 2)->text(), "9.00 kHz");
    EXPECT_EQ(table->item(7, 5)->text(), "Off");

    const QString refusals = window->refusal_view()->toPlainText();
    EXPECT_FALSE(window->refusal_view()->isHidden());
    EXPECT_TRUE(refusals.contains("line 7, Filter 3 PK: switched off in the file")) << refusals.toStdString();
    EXPECT_TRUE(refusals.contains("line 8, Filter 4 PK: gain -16.0 dB is out of range")) << refusals.toStdString();
    EXPECT_TRUE(refusals.contains("line 10, Filter 6 <b>X</b>: filter type")) << refusals.toStdString();
    EXPECT_TRUE(refusals.contains("Preamp -4.0 dB is not taken")) << refusals.toStdString();

    const auto& series = window->plot()->series();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].name, "Channel 3 now");
    EXPECT_EQ(series[1].name, "From the file");
    const double at_63 =
        bands_response_db(ordered_json::parse(window->preview()->toPlainText().toStdString())[0]["band"], {63.0})[0];
    EXPECT_LT(at_63, -2.0);  // the peak's cut, less what the shelf at 45 Hz adds

    QSignalSpy spy(window.data(), &LoadEQWindow::jsonGenerated);
    window->save_data();
    ASSERT_EQ(spy.count(), 1);
    const ordered_json doc = ordered_json::parse(spy.at(0).at(0).toString().toStdString());
    const ordered_json& bands = doc["context"]["channels"][2]["band"];
    ASSERT_EQ(bands.size(), 8u);
    EXPECT_EQ(bands[0].dump(), R"({"gain":-4.5,"freq":63,"enable":1,"filter":0,"q":2.0})");
    EXPECT_EQ(bands[1].dump(), R"({"gain":5.0,"freq":45,"enable":1,"filter":2,"q":0.7})");
    EXPECT_EQ(bands[3].dump(), R"({"enable":0})");
    EXPECT_EQ(doc["context"]["channels"][2]["id"], 2);
}

TEST_F(LoadEqWindowTest, FilterListWithNothingToTakeCannotBeLoaded)
{
    next_file = eq_file("off.txt", "Filter 1: OFF PK Fc 63 Hz Gain -3 dB Q 2\nFilter 2: ON AP Fc 300 Hz\n");
    window->load_eq_file();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("information Success", 0), 0u) << events[1];
    EXPECT_FALSE(window->load_button()->isEnabled());
    EXPECT_EQ(window->band_table()->rowCount(), 0);
    EXPECT_TRUE(window->refusal_view()->toPlainText().contains("switched off in the file"));

    // A configuration file afterwards clears the list of refusals.
    next_file = eq_file("saved.json", file_doc({{{"id", 0}, {"band", K_TWO_BANDS}}}).dump());
    window->load_eq_file();
    EXPECT_TRUE(window->refusal_view()->isHidden());
    EXPECT_TRUE(window->load_button()->isEnabled());
}

TEST_F(LoadEqWindowTest, FilesThatAreNeitherSayWhyInWords)
{
    struct Case {
        std::string name, bytes, reason;
    };
    const std::vector<Case> cases{
        {"notes.txt", "Room measured on Thursday\nnothing else\n", "the file holds no filter lines"},
        {"broken.json", "{\n  \"context\": x\n}", "JSON syntax error at line 2, column 14"},
        {"cut.json", "{\"context\": ", "the JSON text ends too early"},
        {"nul.txt", std::string("Filter 1: ON\0PK", 15), "the file holds NUL bytes"},
        {"big.txt", std::string(K_FILTER_LIST_MAX_BYTES + 1, 'F'), "larger than 1 MB"},
    };
    for (const Case& c : cases) {
        events.clear();
        next_file = eq_file(c.name, c.bytes);
        window->load_eq_file();
        ASSERT_EQ(events.size(), 2u) << c.name;
        EXPECT_EQ(events[1].rfind("critical Error | Failed to load EQ file: ", 0), 0u) << events[1];
        EXPECT_NE(events[1].find(c.reason), std::string::npos) << events[1];
        EXPECT_EQ(events[1].find("json.exception"), std::string::npos) << events[1];
        EXPECT_EQ(window->file_label()->text(), "No file loaded");
    }
}

}  // namespace
