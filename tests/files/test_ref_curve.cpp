// Reference curves: measurement parsing, gain suggestion, smoothing, the
// display transformation, the reference curve file and the window.
#include "loadRefCurve.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include "response_plot.h"

using nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// `count` lines "f level" with f = 20, 40, ... and the given level.
std::string flat_lines(int count, const std::string& level, const std::string& eol = "\n")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(20 * (i + 1)) + " " + level + eol;
    return text;
}

std::vector<double> flat_curve(int points, double level)
{
    std::vector<double> curve;
    for (int i = 0; i < points; ++i) {
        curve.push_back(20.0 * (i + 1));
        curve.push_back(level);
    }
    return curve;
}

std::string read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

void write_all(const QString& path, const std::string& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

ordered_json curve_doc(const std::vector<ordered_json>& channels)
{
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"]["channels"] = channels;
    return doc;
}

// ---------------------------------------------------------------------------
// Measurement files
// ---------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<double> curve;  // expected when error is empty
    std::string error;  // expected part of the reason
};

std::vector<ParseCase> parse_cases()
{
    std::string twelve = flat_lines(12, "85.0");
    std::vector<double> twelve_curve = flat_curve(12, 85.0);
    return {
        {"ThreeHeaderLinesAreSkipped", "* REW export\nFreq(Hz) SPL(dB)\n\"quoted header\"\n" + twelve, twelve_curve,
         ""},
        {"EmptyTextHasNoPoints", "", {}, ""},
        {"BlankLinesAreSkipped", "\n   \n\t\n20 85\n", {20, 85}, ""},
        {"SingleFieldLineIsSkipped", "20\n20 85\n", {20, 85}, ""},
        {"FurtherFieldsAreIgnored", "20 85 -12.5 extra\n", {20, 85}, ""},
        {"TrailingCommentIsIgnored",
         "100 85.5 ;note\n200\t86 ; phase 3\n300 87;x;y\n",
         {100, 85.5, 200, 86, 300, 87},
         ""},
        {"TabsSeparateFields", "20\t85.5\t-3\n40\t\t86\n", {20, 85.5, 40, 86}, ""},
        {"CrLfLineEnds", "* x\r\n20 85\r\n40 86\r\n", {20, 85, 40, 86}, ""},
        {"LoneCrLineEnds", "20 85\r40 86\r", {20, 85, 40, 86}, ""},
        {"Utf8ByteOrderMarkBeforeHeader",
         "\xEF\xBB\xBF"
         "Freq SPL\n20 85\n",
         {20, 85},
         ""},
        {"Utf8ByteOrderMarkBeforeData",
         "\xEF\xBB\xBF"
         "20 85\n",
         {20, 85},
         ""},
        {"IndentedHeaderIsSkipped", "  * note\n  \"x\"\n20 85\n", {20, 85}, ""},
        {"SignsAndExponents", "+2e1 -8.5E1\n.5 5.\n", {20, -85, 0.5, 5}, ""},
        {"DecimalCommasBetweenBlanks", "20,5 85,3\n", {20.5, 85.3}, ""},
        {"DecimalCommasBetweenSemicolons", "20,5;85,3;-1,5\n", {20.5, 85.3}, ""},
        {"SemicolonsWithBlanks", "20 ; 85\n", {20, 85}, ""},
        {"CommaSeparatedValuesWithoutBlanks", "1000,5\n20.5,85.25,-3\n", {1000, 5, 20.5, 85.25}, ""},
        {"CommaAndBlankSeparate", "20, 85, 3\n", {20, 85}, ""},
        {"DecimalCommaWithLeadingZeroIsNotAmbiguous", "0,125 85,12\n", {0.125, 85.12}, ""},
        {"ThreeDecimalsAfterShortWholePartAreAmbiguous", "20 85,125\n", {}, "ambiguous number '85,125'"},
        {"FourDigitsBeforeCommaIsNotAmbiguous", "1000,125 85,5\n", {1000.125, 85.5}, ""},
        {"FirstFieldNotANumberFails", "20 85\nabc 85\n", {}, "line 2: 'abc' is not a number"},
        {"SecondFieldNotANumberFails", "20 dB\n", {}, "line 1: 'dB' is not a number"},
        {"HeaderWithoutMarkerFails", "Hz SPL\n20 85\n", {}, "line 1"},
        {"ThousandsOrDecimalCommaFails", "1,000 85\n", {}, "ambiguous number '1,000'"},
        {"CommaAndPointTogetherFail", "1,000.5 85\n", {}, "'1,000.5' is not a number"},
        {"InfinityFails", "inf 85\n", {}, "'inf' is not a number"},
        {"NanFails", "20 nan\n", {}, "'nan' is not a number"},
        {"DoubleSignFails", "+-20 85\n", {}, "is not a number"},
        {"OverflowFails", "1e999 85\n", {}, "is not a number"},
        {"BinaryWithNulBytesFails", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), {}, "binary"},
        {"HighBytesFailWithPrintableReason", "\xC3\x28\xFF\xFE\xFD 85\n", {}, "line 1: '?(?\?\?' is not a number"},
    };
}

class ParseMeasurement : public ::testing::TestWithParam<ParseCase> { };

TEST_P(ParseMeasurement, GivesCurveOrReason)
{
    const ParseCase& c = GetParam();
    CurveOutcome<std::vector<double>> out = parse_measurement_text(c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(out.ok()) << out.error;
        EXPECT_EQ(out.value, c.curve);
    } else {
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
        EXPECT_TRUE(out.value.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseMeasurement, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseMeasurement, ReadsUtf16WithByteOrderMark)
{
    std::string ascii = "Freq SPL\r\n20 85.5\r\n40 86\r\n";
    std::string le = "\xFF\xFE";
    for (char c : ascii) {
        le.push_back(c);
        le.push_back('\0');
    }
    CurveOutcome<std::vector<double>> out = parse_measurement_text(le);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(out.value, (std::vector<double>{20, 85.5, 40, 86}));
}

TEST(ParseMeasurement, ReadsOneHundredThousandPointsInOrder)
{
    std::string text = "* big export\n";
    for (int i = 0; i < 100000; ++i)
        text += std::to_string(i) + ".5\t" + std::to_string(i % 7) + ",25\t0\r\n";
    CurveOutcome<std::vector<double>> out = parse_measurement_text(text);
    ASSERT_TRUE(out.ok()) << out.error;
    ASSERT_EQ(out.value.size(), 200000u);
    EXPECT_EQ(out.value[2 * 99999], 99999.5);
    EXPECT_EQ(out.value[2 * 99999 + 1], 99999 % 7 + 0.25);
}

TEST(ParseMeasurement, NeverCrashesOnRandomBytes)
{
    unsigned state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string junk;
        for (int i = 0; i < 300; ++i) {
            state = state * 1103515245u + 12345u;
            junk.push_back(static_cast<char>((state >> 16) & 0xFF));
        }
        CurveOutcome<std::vector<double>> out = parse_measurement_text(junk);
        if (out.ok()) {
            EXPECT_EQ(out.value.size() % 2, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Gain suggestion
// ---------------------------------------------------------------------------

struct GainCase {
    const char* name;
    std::vector<double> curve;
    double offset;
    std::string error;
};

std::vector<double> two_flat_stretches()
{
    // Points 0-9 flat at 80 dB, 10-19 rising, 20-29 flat at 90 dB: both flat
    // runs have slope 0 and the earlier one wins.
    std::vector<double> curve;
    for (int i = 0; i < 30; ++i) {
        double level = i < 10 ? 80.0 : i < 20 ? 80.0 + (i - 9) * 3.0 : 90.0;
        curve.push_back(100.0 * (i + 1));
        curve.push_back(level);
    }
    return curve;
}

std::vector<double> flat_in_the_middle()
{
    // Steep slopes at both ends, flat at 70.5 dB over points 10-19.
    std::vector<double> curve;
    for (int i = 0; i < 30; ++i) {
        double level = i < 10 ? 100.0 - 3.0 * i : i < 20 ? 70.5 : 70.5 + 5.0 * (i - 19);
        curve.push_back(20.0 * (i + 1));
        curve.push_back(level);
    }
    return curve;
}

std::vector<double> equal_frequencies_late()
{
    std::vector<double> curve = flat_curve(12, 85.0);
    for (int p = 2; p < 12; ++p)
        curve[2 * p] = 500.0;
    return curve;
}

std::vector<GainCase> gain_cases()
{
    return {
        {"AllLevelsEqualFirstRunWins", flat_curve(12, 85.0), -85.0, ""},
        {"EarliestOfEqualSlopesWins", two_flat_stretches(), -80.0, ""},
        {"FlattestRunInTheMiddle", flat_in_the_middle(), -70.5, ""},
        {"LoudRunIsNotClampedHere", flat_curve(10, 120.0), -120.0, ""},
        {"MeanRoundedToTenthTiesToEven", flat_curve(10, 85.25), -85.2, ""},
        {"MeanRoundedUp", flat_curve(10, 85.26), -85.3, ""},
        {"NineFails", flat_curve(9, 85.0), 0.0, "9 points; at least 10"},
        {"EmptyFails", {}, 0.0, "0 points"},
        {"TenEqualFrequenciesFail", equal_frequencies_late(), 0.0, "points 3 to 12 all have the same frequency"},
    };
}

class SuggestGain : public ::testing::TestWithParam<GainCase> { };

TEST_P(SuggestGain, GivesOffsetOrReason)
{
    const GainCase& c = GetParam();
    CurveOutcome<double> out = suggest_gain_offset(c.curve);
    if (c.error.empty()) {
        ASSERT_TRUE(out.ok()) << out.error;
        EXPECT_DOUBLE_EQ(out.value, c.offset);
    } else {
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SuggestGain, ::testing::ValuesIn(gain_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SuggestGain, ZeroLevelGivesPositiveZero)
{
    CurveOutcome<double> out = suggest_gain_offset(flat_curve(10, 0.0));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(std::signbit(out.value));
}

TEST(SuggestGain, WorksOnOneHundredThousandPoints)
{
    std::vector<double> curve;
    for (int i = 0; i < 100000; ++i) {
        curve.push_back(20.0 + i);
        curve.push_back(i >= 50000 && i < 50010 ? 77.0 : 60.0 + (i % 3));
    }
    CurveOutcome<double> out = suggest_gain_offset(curve);
    ASSERT_TRUE(out.ok());
    EXPECT_DOUBLE_EQ(out.value, -77.0);
}

// ---------------------------------------------------------------------------
// Rounding and smoothing
// ---------------------------------------------------------------------------

TEST(RoundToTenth, RoundsTheExactBinaryValueTiesToEven)
{
    struct Case {
        double in, out;
    };
    for (Case c :
         {Case{0.25, 0.2}, Case{0.75, 0.8}, Case{-0.25, -0.2}, Case{85.25, 85.2}, Case{0.35, 0.3}, Case{0.15, 0.1},
          Case{1.05, 1.1}, Case{2.675, 2.7}, Case{88.04, 88.0}, Case{-3.06, -3.1}, Case{120.0, 120.0}}) {
        EXPECT_EQ(round_to_tenth(c.in), c.out) << c.in;
    }
}

struct SmoothingCase {
    const char* name;
    int points;
    int level;
    std::vector<int> kept;  // point numbers; empty vector with level<1 means unchanged
};

class ApplySmoothing : public ::testing::TestWithParam<SmoothingCase> { };

TEST_P(ApplySmoothing, KeepsEveryStepthPoint)
{
    const SmoothingCase& c = GetParam();
    std::vector<double> curve;
    for (int p = 0; p < c.points; ++p) {
        curve.push_back(p * 10.0);
        curve.push_back(80.0 + p + 0.04);
    }
    std::vector<double> expected;
    for (int p : c.kept) {
        expected.push_back(p * 10.0);
        expected.push_back(round_to_tenth(80.0 + p + 0.04));
    }
    EXPECT_EQ(apply_smoothing(curve, c.level), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplySmoothing,
    ::testing::Values(SmoothingCase{"Level1Of95Points", 95, 1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
                      SmoothingCase{"Level2Of31Points", 31, 2, {0, 15, 30}},
                      SmoothingCase{"Level2Of30PointsDropsTheLast", 30, 2, {0, 15}},
                      SmoothingCase{"Level3Of21Points", 21, 3, {0, 20}}, SmoothingCase{"Level3OfOnePoint", 1, 3, {0}},
                      SmoothingCase{"EmptyCurve", 0, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplySmoothing, OtherLevelsReturnTheCurveUnchanged)
{
    std::vector<double> curve = {20.0, 85.04, 40.0, 86.06};
    for (int level : {0, 4, -1, 100})
        EXPECT_EQ(apply_smoothing(curve, level), curve) << level;
}

// ---------------------------------------------------------------------------
// Display transformation
// ---------------------------------------------------------------------------

std::vector<double> numbered_curve(int points)
{
    std::vector<double> curve;
    for (int p = 0; p < points; ++p) {
        curve.push_back(20.0 + p);
        curve.push_back(80.0 + p);
    }
    return curve;
}

struct TransformCase {
    const char* name;
    ordered_json channel;
    ordered_json expected;  // the channel afterwards; null: throws
};

std::vector<TransformCase> transform_cases()
{
    ordered_json offset_and_smoothing = {{"refCurve", numbered_curve(31)}, {"gainOffset", 3.0}, {"smoothing", 2}};
    ordered_json shown = offset_and_smoothing;
    shown["refCurve"] = {20.0, 83.0, 35.0, 98.0, 50.0, 113.0};
    return {
        {"OffsetAndSmoothing", offset_and_smoothing, shown},
        {"EmptyObjectGetsEmptyCurve", ordered_json::object(), {{"refCurve", ordered_json::array()}}},
        {"OffsetOnlyRoundsLevelsNotFrequencies",
         {{"gainOffset", 0.25}, {"refCurve", {20.05, 85.0, 40, 86.1}}},
         {{"gainOffset", 0.25}, {"refCurve", {20.05, 85.2, 40.0, 86.3}}}},
        {"MissingOffsetCountsAsZero",
         {{"refCurve", {20, 85.04}}, {"smoothing", 0}},
         {{"refCurve", {20.0, 85.0}}, {"smoothing", 0}}},
        {"NonWholeSmoothingLeavesCurveUnthinned",
         {{"refCurve", {20, 85.04, 40, 86}}, {"smoothing", 1.5}},
         {{"refCurve", {20.0, 85.0, 40.0, 86.0}}, {"smoothing", 1.5}}},
        {"LevelNotANumberThrows", {{"refCurve", {20, "85"}}}, nullptr},
        {"CurveNotAListThrows", {{"refCurve", "20 85"}}, nullptr},
        {"OffsetNotANumberThrows", {{"refCurve", {20, 85}}, {"gainOffset", "3"}}, nullptr},
        {"SmoothingNotANumberThrows", {{"refCurve", {20, 85}}, {"smoothing", nullptr}}, nullptr},
        {"ChannelNotAnObjectThrows", nullptr, nullptr},
    };
}

class DisplayTransform : public ::testing::TestWithParam<TransformCase> { };

TEST_P(DisplayTransform, TransformsEveryChannel)
{
    const TransformCase& c = GetParam();
    ordered_json doc = curve_doc({ordered_json::object(), c.channel});
    if (c.expected.is_null()) {
        EXPECT_THROW(display_transform(doc), std::invalid_argument);
        return;
    }
    ordered_json out = display_transform(doc);
    EXPECT_EQ(out["context"]["channels"][0], ordered_json({{"refCurve", ordered_json::array()}}));
    EXPECT_EQ(out["context"]["channels"][1].dump(), c.expected.dump());
    EXPECT_EQ(out["context"]["version"], "0.01");
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayTransform, ::testing::ValuesIn(transform_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayTransform, DocumentWithoutChannelsPassesUnchanged)
{
    ordered_json doc = {{"context", {{"version", "0.01"}}}};
    EXPECT_EQ(display_transform(doc), doc);
    EXPECT_THROW(display_transform(ordered_json::array()), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The reference curve file
// ---------------------------------------------------------------------------

class RefCurveFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("saved_ref_curve.json");
    std::string file() const { return path.toStdString(); }
    std::string curve_preview = curve_preview_text(numbered_curve(10));
};

TEST_F(RefCurveFileTest, SaveWithoutFileWritesEightChannelsIndentedByTwo)
{
    CurveOutcome<std::string> out = save_ref_curve_channel(file(), 2, curve_preview, -85.0, 1);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(read_all(path), out.value);
    ordered_json doc = ordered_json::parse(out.value);
    EXPECT_EQ(doc.dump(2), out.value);
    EXPECT_EQ(doc["context"]["version"], "0.01");
    ASSERT_EQ(doc["context"]["channels"].size(), 8u);
    EXPECT_EQ(doc["context"]["channels"][2].dump(),
              ordered_json({{"refCurve", numbered_curve(10)}, {"gainOffset", -85.0}, {"smoothing", 1}}).dump());
    for (int i : {0, 1, 3, 4, 5, 6, 7})
        EXPECT_EQ(doc["context"]["channels"][i], ordered_json::object()) << i;
}

TEST_F(RefCurveFileTest, SaveKeepsTheOtherChannels)
{
    ordered_json zero = {{"refCurve", {20, 85}}, {"gainOffset", -10.0}, {"smoothing", 0}};
    ordered_json five = {{"refCurve", {30, 70.5}}, {"gainOffset", 3}, {"smoothing", 3}};
    std::vector<ordered_json> channels(8, ordered_json::object());
    channels[0] = zero;
    channels[5] = five;
    write_all(path, curve_doc(channels).dump(2));

    ASSERT_TRUE(save_ref_curve_channel(file(), 2, curve_preview, 1.5, 0).ok());
    ordered_json doc = ordered_json::parse(read_all(path));
    ASSERT_EQ(doc["context"]["channels"].size(), 8u);
    EXPECT_EQ(doc["context"]["channels"][0].dump(), zero.dump());
    EXPECT_EQ(doc["context"]["channels"][5].dump(), five.dump());
    EXPECT_EQ(doc["context"]["channels"][2]["gainOffset"], 1.5);
}

TEST_F(RefCurveFileTest, SaveCopiesAtMostEightChannelsAndFillsShortLists)
{
    write_all(path, curve_doc(std::vector<ordered_json>(10, {{"smoothing", 2}})).dump());
    ASSERT_TRUE(save_ref_curve_channel(file(), 7, curve_preview, 0.0, 0).ok());
    EXPECT_EQ(ordered_json::parse(read_all(path))["context"]["channels"].size(), 8u);

    write_all(path, curve_doc({{{"smoothing", 2}}}).dump());
    ASSERT_TRUE(save_ref_curve_channel(file(), 3, curve_preview, 0.0, 0).ok());
    ordered_json channels = ordered_json::parse(read_all(path))["context"]["channels"];
    ASSERT_EQ(channels.size(), 8u);
    EXPECT_EQ(channels[0], ordered_json({{"smoothing", 2}}));
    EXPECT_EQ(channels[1], ordered_json::object());
}

TEST_F(RefCurveFileTest, FileThatIsNotAReferenceCurveDocumentIsNeverOverwritten)
{
    for (const std::string& content :
         std::vector<std::string>{"{\"context\": {\"channels\": [", "[1, 2, 3]", "{\"context\": {\"channels\": 5}}",
                                  std::string("\0\1\2", 3)}) {
        write_all(path, content);
        CurveOutcome<std::string> out = save_ref_curve_channel(file(), 0, curve_preview, 0.0, 0);
        EXPECT_FALSE(out.ok()) << content;
        EXPECT_NE(out.error.find("saved_ref_curve.json"), std::string::npos) << out.error;
        EXPECT_EQ(read_all(path), content);
    }
}

TEST_F(RefCurveFileTest, SaveFailsWithoutTouchingTheFileOnBadPreviewOrChannel)
{
    write_all(path, "{}");
    for (auto [preview, channel] : std::vector<std::pair<std::string, int>>{
             {"", 0}, {"[20, \"x\"]", 0}, {"{\"a\": 1}", 0}, {curve_preview, 8}, {curve_preview, -1}}) {
        EXPECT_FALSE(save_ref_curve_channel(file(), channel, preview, 0.0, 0).ok()) << preview << channel;
        EXPECT_EQ(read_all(path), "{}");
    }
}

TEST_F(RefCurveFileTest, WriteIntoMissingFolderFailsWithReason)
{
    std::string missing = dir.filePath("no/such/folder/saved_ref_curve.json").toStdString();
    CurveOutcome<std::string> out = save_ref_curve_channel(missing, 0, curve_preview, 0.0, 0);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error.find("cannot create a file in"), std::string::npos) << out.error;
}

// ---------------------------------------------------------------------------
// The main window's side
// ---------------------------------------------------------------------------

bool has_time_prefix(const std::string& line)
{
    static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: )");
    return std::regex_search(line, prefix);
}

std::string without_time(const std::string& line)
{
    return has_time_prefix(line) ? line.substr(28) : line;
}

TEST_F(RefCurveFileTest, LoadAtStartPushesTransformedDocument)
{
    EXPECT_FALSE(load_ref_curves_page_update(file()).document);
    EXPECT_TRUE(load_ref_curves_page_update(file()).log.empty());

    std::vector<ordered_json> channels(8, ordered_json::object());
    channels[1] = {{"refCurve", numbered_curve(31)}, {"gainOffset", 3.0}, {"smoothing", 2}};
    write_all(path, curve_doc(channels).dump(2));
    RefCurvePageUpdate out = load_ref_curves_page_update(file());
    ASSERT_TRUE(out.document);
    ordered_json page = ordered_json::parse(*out.document);
    EXPECT_EQ(page["context"]["channels"][1]["refCurve"], ordered_json({20.0, 83.0, 35.0, 98.0, 50.0, 113.0}));
    EXPECT_EQ(page["context"]["channels"][0]["refCurve"], ordered_json::array());
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_TRUE(has_time_prefix(out.log[0]));
    EXPECT_EQ(without_time(out.log[0]), "Loaded reference curves and updated UI.");
}

TEST_F(RefCurveFileTest, LoadAtStartOfBrokenFileLogsAndPushesNothing)
{
    for (std::string content : {"not json", "{\"context\": {\"channels\": [{\"refCurve\": [1, \"x\"]}]}}"}) {
        write_all(path, content);
        RefCurvePageUpdate out = load_ref_curves_page_update(file());
        EXPECT_FALSE(out.document);
        ASSERT_EQ(out.log.size(), 1u);
        EXPECT_EQ(out.log[0].rfind("Failed to load reference curves: ", 0), 0u) << out.log[0];
    }
}

TEST(RefCurvePageUpdate, ReceivedTextIsTransformedOrLogged)
{
    RefCurvePageUpdate good = ref_curve_page_update(curve_doc({{{"refCurve", {20, 85.04}}, {"gainOffset", 1}}}).dump());
    ASSERT_TRUE(good.document);
    EXPECT_EQ(ordered_json::parse(*good.document)["context"]["channels"][0]["refCurve"], ordered_json({20.0, 86.0}));
    EXPECT_TRUE(good.log.empty());

    RefCurvePageUpdate broken = ref_curve_page_update("{\"context\": ");
    EXPECT_FALSE(broken.document);
    ASSERT_EQ(broken.log.size(), 1u);
    EXPECT_EQ(broken.log[0].rfind("Error decoding JSON data: ", 0), 0u);

    RefCurvePageUpdate wrong = ref_curve_page_update(curve_doc({{{"gainOffset", "x"}}}).dump());
    EXPECT_FALSE(wrong.document);
    ASSERT_EQ(wrong.log.size(), 1u);
    EXPECT_NE(wrong.log[0].find("gainOffset is not a number"), std::string::npos);
}

TEST(RefCurvePageUpdate, NonAsciiTextIsWrittenAsIs)
{
    ordered_json doc = curve_doc({{{"chname", "Bässe"}}});
    RefCurvePageUpdate out = ref_curve_page_update(doc.dump());
    ASSERT_TRUE(out.document);
    EXPECT_NE(out.document->find("Bässe"), std::string::npos);
}

TEST_F(RefCurveFileTest, ResetWithoutFileLogsOnly)
{
    RefCurvePageUpdate out = reset_ref_curve_page_update(file(), 0);
    EXPECT_FALSE(out.document);
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_EQ(without_time(out.log[0]), "No reference curve file found. Nothing to reset.");
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RefCurveFileTest, ResetClearsOnlyTheCurveAndPushes)
{
    std::vector<ordered_json> channels(8, ordered_json::object());
    channels[3] = {{"refCurve", {20, 85}}, {"gainOffset", -2.5}, {"smoothing", 1}};
    channels[4] = {{"refCurve", {30, 70}}};
    write_all(path, curve_doc(channels).dump(2));

    for (int n : {3, 0}) {
        RefCurvePageUpdate out = reset_ref_curve_page_update(file(), n);
        ASSERT_TRUE(out.document);
        ASSERT_EQ(out.log.size(), 1u);
        EXPECT_EQ(without_time(out.log[0]),
                  "Reference curve for channel " + std::to_string(n) + " reset successfully.");
    }
    ordered_json saved = ordered_json::parse(read_all(path));
    EXPECT_EQ(read_all(path), saved.dump(2));
    EXPECT_EQ(saved["context"]["channels"][3].dump(),
              ordered_json({{"refCurve", ordered_json::array()}, {"gainOffset", -2.5}, {"smoothing", 1}}).dump());
    EXPECT_EQ(saved["context"]["channels"][0], ordered_json({{"refCurve", ordered_json::array()}}));
    EXPECT_EQ(saved["context"]["channels"][4]["refCurve"], ordered_json({30, 70}));
}

TEST_F(RefCurveFileTest, ResetOfMissingChannelChangesAndPushesNothing)
{
    std::string content = curve_doc({ordered_json::object(), ordered_json::object()}).dump(2);
    write_all(path, content);
    for (int n : {2, 9, -1}) {
        RefCurvePageUpdate out = reset_ref_curve_page_update(file(), n);
        EXPECT_FALSE(out.document);
        ASSERT_EQ(out.log.size(), 1u);
        EXPECT_EQ(without_time(out.log[0]),
                  "Channel " + std::to_string(n) + " does not exist in the reference curve data.");
        EXPECT_EQ(read_all(path), content);
    }
}

TEST_F(RefCurveFileTest, ResetOfBrokenFileLogsAndKeepsIt)
{
    for (std::string content : {"{broken", "{\"context\": {\"channels\": [5]}}"}) {
        write_all(path, content);
        RefCurvePageUpdate out = reset_ref_curve_page_update(file(), 0);
        EXPECT_FALSE(out.document);
        ASSERT_EQ(out.log.size(), 1u);
        EXPECT_EQ(out.log[0].rfind("Failed to reset reference curve: ", 0), 0u) << out.log[0];
        EXPECT_EQ(read_all(path), content);
    }
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

QApplication& application()
{
    static int argc = 1;
    static char name[] = "test_ref_curve";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class RefCurveWindowTest : public RefCurveFileTest {
protected:
    void SetUp() override
    {
        application();
        window = new LoadRefCurveWindow(2, path);
        window->ask_open_file = [this](const QString& title, const QString&, const QString& filter) {
            events.push_back("dialog " + title.toStdString() + " | " + filter.toStdString());
            return next_file;
        };
        window->show_information = [this](const QString& title, const QString& text) {
            events.push_back("information " + title.toStdString() + " | " + text.toStdString());
        };
        window->show_critical = [this](const QString& title, const QString& text) {
            events.push_back("critical " + title.toStdString() + " | " + text.toStdString());
        };
        QObject::connect(window.data(), &LoadRefCurveWindow::jsonGenerated,
                         [this](const QString&) { events.push_back("jsonGenerated"); });
        window->show();
    }
    void TearDown() override
    {
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString measurement(const std::string& name, const std::string& text)
    {
        QString file_path = dir.filePath(QString::fromStdString(name));
        write_all(file_path, text);
        return file_path;
    }
    void deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QPointer<LoadRefCurveWindow> window;
    QString next_file;
    std::vector<std::string> events;
};

TEST_F(RefCurveWindowTest, IsBuiltWithTitleFieldsAndChannel)
{
    EXPECT_EQ(window->windowTitle(), "Load Reference Curve - Channel 3");
    EXPECT_EQ(window->channel_number(), 2);
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window->file_label()->text(), "No file loaded");
    EXPECT_EQ(window->gain_field()->minimum(), -100.0);
    EXPECT_EQ(window->gain_field()->maximum(), 100.0);
    EXPECT_EQ(window->gain_field()->decimals(), 1);
    EXPECT_EQ(window->gain_field()->suffix(), " dB");
    EXPECT_EQ(window->gain_field()->value(), 0.0);
    ASSERT_EQ(window->smoothing_list()->count(), 4);
    EXPECT_EQ(window->smoothing_list()->itemText(0), "None");
    EXPECT_EQ(window->smoothing_list()->itemText(3), "3");
    EXPECT_TRUE(window->preview()->isReadOnly());
    EXPECT_EQ(window->geometry().size(), QSize(600, 400));
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        texts << label->text();
    for (QPushButton* button : window->findChildren<QPushButton*>())
        texts << button->text();
    EXPECT_EQ(texts, QStringList({"No file loaded", "Gain:", "Smoothing:", "Browse...", "Save", "Cancel"}));
}

TEST_F(RefCurveWindowTest, CancelClosesWithoutEmitting)
{
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == "Cancel")
            button->click();
    }
    deferred_deletes();
    EXPECT_FALSE(window);
    EXPECT_TRUE(events.empty());
}

TEST_F(RefCurveWindowTest, BrowseLoadsCurveAndSuggestsGain)
{
    next_file = measurement("speaker.frd", "* x\nFreq Hz\n\"y\"\n" + flat_lines(12, "85.0"));
    window->load_ref_curve();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "dialog Open File | FRD Files (*.frd);;TXT Files (*.txt)");
    EXPECT_EQ(events[1], "information Success | Reference curve loaded successfully!");
    EXPECT_EQ(window->gain_field()->value(), -85.0);
    EXPECT_EQ(window->file_label()->text(), next_file);
    EXPECT_EQ(window->preview()->toPlainText().toStdString(), curve_preview_text(flat_curve(12, 85.0)));
}

TEST_F(RefCurveWindowTest, SuggestionIsClampedByTheGainField)
{
    next_file = measurement("loud.txt", flat_lines(10, "120"));
    window->load_ref_curve();
    EXPECT_EQ(window->gain_field()->value(), -100.0);
}

TEST_F(RefCurveWindowTest, FailedBrowseKeepsPreviousContents)
{
    next_file = measurement("good.txt", flat_lines(10, "80"));
    window->load_ref_curve();
    QString preview = window->preview()->toPlainText();
    for (const std::string& bad : std::vector<std::string>{flat_lines(9, "80"), "20 85\nabc 85\n"}) {
        events.clear();
        next_file = measurement("bad.txt", bad);
        window->load_ref_curve();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].rfind("critical Error | Failed to load reference curve: ", 0), 0u) << events[1];
        EXPECT_EQ(window->preview()->toPlainText(), preview);
        EXPECT_EQ(window->gain_field()->value(), -80.0);
        EXPECT_EQ(window->file_label()->text(), dir.filePath("good.txt"));
    }
    events.clear();
    next_file = dir.filePath("missing.txt");
    window->load_ref_curve();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].rfind("critical Error | Failed to load reference curve: cannot read", 0), 0u) << events[1];
}

TEST_F(RefCurveWindowTest, CancelledBrowseChangesNothing)
{
    window->load_ref_curve();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(window->file_label()->text(), "No file loaded");
}

TEST_F(RefCurveWindowTest, SaveBeforeLoadFailsAndKeepsWindow)
{
    window->save_data();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("critical Error | Failed to save data: ", 0), 0u);
    deferred_deletes();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(RefCurveWindowTest, SaveWritesReportsThenEmitsAndCloses)
{
    next_file = measurement("speaker.frd", flat_lines(12, "85.0"));
    window->load_ref_curve();
    window->smoothing_list()->setCurrentIndex(2);
    window->gain_field()->setValue(-3.26);
    events.clear();
    QSignalSpy spy(window.data(), &LoadRefCurveWindow::jsonGenerated);
    window->save_data();

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "information Success | Reference curve \"speaker.frd\" saved for Channel 3!");
    EXPECT_EQ(events[1], "jsonGenerated");
    ASSERT_EQ(spy.count(), 1);
    std::string emitted = spy.at(0).at(0).toString().toStdString();
    EXPECT_EQ(emitted, read_all(path));
    ordered_json channel = ordered_json::parse(emitted)["context"]["channels"][2];
    EXPECT_EQ(channel["smoothing"], 2);
    EXPECT_EQ(channel["gainOffset"], -3.3);
    EXPECT_EQ(channel["refCurve"], ordered_json(flat_curve(12, 85.0)));
    deferred_deletes();
    EXPECT_FALSE(window);
}

std::vector<double> plotted_levels(const LoadRefCurveWindow& w)
{
    std::vector<double> levels;
    if (w.plot()->series().empty())
        return levels;
    for (const auto& point : w.plot()->series().front().points)
        levels.push_back(point.second);
    return levels;
}

TEST_F(RefCurveWindowTest, PlotShowsTheCurveAsThePageWillAndFollowsTheFields)
{
    EXPECT_TRUE(window->plot()->series().empty());
    EXPECT_FALSE(window->save_button()->isEnabled());
    next_file = measurement("speaker.frd", flat_lines(25, "85.0"));
    window->load_ref_curve();
    ASSERT_EQ(window->plot()->series().size(), 1u);
    EXPECT_EQ(window->plot()->series().front().name, "speaker.frd");
    EXPECT_EQ(window->plot()->series().front().points.front().first, 20.0);
    EXPECT_EQ(plotted_levels(*window), std::vector<double>(25, 0.0));  // -85.0 suggested
    EXPECT_FALSE(window->preview()->isVisible());

    window->smoothing_list()->setCurrentIndex(1);
    EXPECT_EQ(plotted_levels(*window), std::vector<double>(3, 0.0));  // points 0, 10, 20
    window->gain_field()->setValue(-82.0);
    EXPECT_EQ(plotted_levels(*window), std::vector<double>(3, 3.0));
    QTest::mouseClick(window->data_toggle(), Qt::LeftButton);
    EXPECT_TRUE(window->preview()->isVisible());
}

TEST_F(RefCurveWindowTest, EnterSavesAndEscapeCloses)
{
    next_file = measurement("speaker.frd", flat_lines(12, "85.0"));
    window->load_ref_curve();
    events.clear();
    QTest::keyClick(window->smoothing_list(), Qt::Key_Return);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "information Success | Reference curve \"speaker.frd\" saved for Channel 3!");
    EXPECT_EQ(events[1], "jsonGenerated");
    deferred_deletes();
    EXPECT_FALSE(window);

    window = new LoadRefCurveWindow(4, path);
    window->show();
    QTest::keyClick(window->gain_field(), Qt::Key_Escape);
    deferred_deletes();
    EXPECT_FALSE(window);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hostile reference curve files
// ---------------------------------------------------------------------------

namespace {

std::string nested(int levels)
{
    return std::string(size_t(levels), '[') + "0" + std::string(size_t(levels), ']');
}

// A file whose channel 1 holds a member 56 levels deep around 20,000 ones
// (60 levels in all, within the limit): indenting it by 2 per level would
// make it some sixty times larger.
std::string deep_member_file()
{
    std::string list = "[";
    for (int i = 0; i < 20000; ++i)
        list += i ? ",1" : "1";
    list += "]";
    return R"({"context":{"version":"0.01","channels":[{"refCurve":[20,85]},{"x":)" + std::string(55, '[') + list +
        std::string(55, ']') + "}]}}";
}

}  // namespace

TEST_F(RefCurveFileTest, FileNested100000DeepIsReadAsAnErrorEveryWay)
{
    const std::string content = R"({"context":{"channels":[{"refCurve":)" + nested(100000) + "}]}}";
    write_all(path, content);
    RefCurvePageUpdate start = load_ref_curves_page_update(file());
    EXPECT_FALSE(start.document);
    ASSERT_EQ(start.log.size(), 1u);
    EXPECT_NE(start.log[0].find("nested deeper than 64 levels"), std::string::npos) << start.log[0];
    EXPECT_FALSE(reset_ref_curve_page_update(file(), 0).document);
    EXPECT_FALSE(save_ref_curve_channel(file(), 0, curve_preview, 0.0, 0).ok());
    EXPECT_EQ(read_all(path), content);
}

TEST_F(RefCurveFileTest, ResetNeverGrowsAFileManyTimes)
{
    const std::string content = deep_member_file();
    write_all(path, content);
    RefCurvePageUpdate out = reset_ref_curve_page_update(file(), 0);
    ASSERT_TRUE(out.document) << (out.log.empty() ? "" : out.log[0]);
    EXPECT_LE(read_all(path).size(), content.size() + 100);
    EXPECT_EQ(ordered_json::parse(read_all(path))["context"]["channels"][1],
              ordered_json::parse(content)["context"]["channels"][1]);
}

TEST_F(RefCurveFileTest, SaveNeverGrowsAFileManyTimes)
{
    const std::string content = deep_member_file();
    write_all(path, content);
    ASSERT_TRUE(save_ref_curve_channel(file(), 2, curve_preview, 0.0, 0).ok());
    EXPECT_LE(read_all(path).size(), content.size() + 400);
}

TEST_F(RefCurveFileTest, FileAboveTheLimitIsNotRead)
{
    std::string content = R"({"context":{"channels":[{"refCurve":[)";
    while (content.size() <= K_REF_CURVE_FILE_MAX_BYTES)
        content += "20.0,85.0,";
    content += "1]}]}}";
    write_all(path, content);
    RefCurvePageUpdate start = load_ref_curves_page_update(file());
    EXPECT_FALSE(start.document);
    ASSERT_EQ(start.log.size(), 1u);
    EXPECT_NE(start.log[0].find("more than the limit"), std::string::npos) << start.log[0];
}

TEST_F(RefCurveFileTest, SpecialFilesAreRefusedWithoutBlocking)
{
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    RefCurvePageUpdate fifo = load_ref_curves_page_update(file());
    EXPECT_FALSE(fifo.document);
    ASSERT_EQ(fifo.log.size(), 1u);
    EXPECT_NE(fifo.log[0].find("is not a regular file"), std::string::npos) << fifo.log[0];
    EXPECT_FALSE(save_ref_curve_channel(file(), 0, curve_preview, 0.0, 0).ok());
    EXPECT_FALSE(reset_ref_curve_page_update(file(), 0).document);
    QFile::remove(path);
    ASSERT_TRUE(QFile::link("/dev/zero", path));
    RefCurvePageUpdate zero = load_ref_curves_page_update(file());
    EXPECT_FALSE(zero.document);
    EXPECT_NE(zero.log.at(0).find("is not a regular file"), std::string::npos) << zero.log[0];
}

TEST_F(RefCurveWindowTest, MeasurementFileThatIsAFifoFailsWithoutBlocking)
{
    next_file = dir.filePath("pipe.frd");
    ASSERT_EQ(mkfifo(next_file.toStdString().c_str(), 0600), 0);
    window->load_ref_curve();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].find("critical Error | Failed to load reference curve: "), std::string::npos) << events[1];
    EXPECT_NE(events[1].find("is not a regular file"), std::string::npos) << events[1];
}

TEST(RefCurveWindow, ImpossibleChannelNumberGivesNoNegativeTitleAndCannotSave)
{
    application();
    QTemporaryDir dir;
    auto* window = new LoadRefCurveWindow(2147483647, dir.filePath("saved_ref_curve.json"));
    EXPECT_EQ(window->windowTitle(), "Load Reference Curve - Channel 2147483648");
    EXPECT_FALSE(save_ref_curve_channel(dir.filePath("saved_ref_curve.json").toStdString(), window->channel_number(),
                                        curve_preview_text(numbered_curve(10)), 0.0, 0)
                     .ok());
    delete window;
    auto* checked = new LoadRefCurveWindow(*OutputChannel::from(7), dir.filePath("saved_ref_curve.json"));
    EXPECT_EQ(checked->windowTitle(), "Load Reference Curve - Channel 8");
    EXPECT_EQ(checked->channel_number(), 7);
    delete checked;
}
