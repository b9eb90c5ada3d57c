// Configuration file checks: every finding, its kind, its exact text and its
// place in the order; and the texts of the confirmation box.
#include "config_file.h"
#include "validation_dialog.h"
#include "value_reading.h"

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using nlohmann::ordered_json;
using Lines = std::vector<std::string>;

namespace {

ordered_json complete_channel(int id)
{
    ordered_json ch;
    ch["id"] = id;
    ch["chname"] = "CH" + std::to_string(id);
    ch["driver"] = 2;
    ch["group"] = 0;
    ch["input"] = ordered_json::array();
    for (int i = 0; i < 4; ++i)
        ch["input"].push_back({{"inputGain", 50.0}});
    ch["Vol"] = -10.0;
    ch["Delay"] = 0.0;
    ch["Mute"] = 0;
    ch["Phase"] = 0;
    ch["band"] = ordered_json::array();
    for (int b = 0; b < 8; ++b)
        ch["band"].push_back({{"gain", 0.0}, {"freq", 1000}, {"q", 0.7}, {"filter", 0}, {"enable", 0}});
    ch["bandlpfEnable"] = 0;
    ch["bandlpfFreq"] = 20000;
    ch["bandlpfRolloff"] = 0;
    ch["bandhpfEnable"] = 0;
    ch["bandhpfFreq"] = 10;
    ch["bandhpfRolloff"] = 0;
    ch["limEnable"] = 0;
    ch["th"] = 0.0;
    ch["att"] = 0;
    ch["rel"] = 0;
    return ch;
}

// Eight complete channels and every context key: no finding at all.
ordered_json clean_document()
{
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"]["channels"] = ordered_json::array();
    for (int i = 0; i < 8; ++i)
        doc["context"]["channels"].push_back(complete_channel(i));
    doc["context"]["srcSel"] = 0;
    doc["context"]["masterVol"] = -10.0;
    doc["context"]["masterMute"] = 0;
    doc["context"]["dBassEnable"] = 0;
    doc["context"]["sBassEnable"] = 1;
    return doc;
}

ordered_json& channel(ordered_json& doc, int i)
{
    return doc["context"]["channels"][i];
}

struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    Lines critical;
    Lines warnings;
    Lines notes;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ValidationTable : public ::testing::TestWithParam<Case> { };

TEST_P(ValidationTable, FindsExactlyTheExpectedMessagesInOrder)
{
    const Case& c = GetParam();
    ordered_json doc = clean_document();
    c.change(doc);
    const ValidationResult r = validate_json_config(doc);
    EXPECT_EQ(r.critical, c.critical);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.notes, c.notes);
    EXPECT_EQ(r.valid, c.critical.empty());
}

const std::string K_NAMED_TWO_BYTE = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";

const Case K_CASES[] = {
    {"CleanDocument", [](ordered_json&) {}, {}, {}, {}},
    {"RootNotObject", [](ordered_json& d) { d = ordered_json::array(); }, {"JSON root must be an object"}, {}, {}},
    {"ContextMissing",
     [](ordered_json& d) {
         d = {{"other", 1}};
     },
     {"Missing or invalid 'context' object"},
     {},
     {}},
    {"ContextNotObject",
     [](ordered_json& d) { d["context"] = ordered_json::array(); },
     {"Missing or invalid 'context' object"},
     {},
     {}},
    {"ChannelsNotArray",
     [](ordered_json& d) {
         d["context"]["channels"] = {{"id", 0}};
     },
     {"Missing or invalid 'channels' array"},
     {},
     {}},
    {"ChannelsMissing",
     [](ordered_json& d) { d["context"].erase("channels"); },
     {"No channels defined in configuration"},
     {},
     {}},
    {"ChannelsEmpty",
     [](ordered_json& d) { d["context"]["channels"] = ordered_json::array(); },
     {"No channels defined in configuration"},
     {},
     {}},
    {"OneChannelWithoutContextKeys",
     [](ordered_json& d) {
         d["context"] = {{"channels", {complete_channel(0)}}};
     },
     {},
     {},
     {"Only 1 channel(s) defined. Remaining channels will use defaults.",
      "[Context] Missing optional field: 'srcSel' (will use default: 0)",
      "[Context] Missing optional field: 'masterVol' (will use default: 0 dB)",
      "[Context] Missing optional field: 'masterMute' (will use default: 0)"}},
    {"NineChannelsNinthNotExamined",
     [](ordered_json& d) { d["context"]["channels"].push_back("broken"); },
     {},
     {"More than 8 channels defined (9). Only first 8 will be used."},
     {}},
    {"IdAsFloatIsCritical",
     [](ordered_json& d) { channel(d, 1)["id"] = 1.0; },
     {"[Channel 1] Invalid 'id' type: float (must be integer)"},
     {},
     {}},
    {"IdAsTextIsCritical",
     [](ordered_json& d) { channel(d, 0)["id"] = "0"; },
     {"[Channel 0] Invalid 'id' type: str (must be integer)"},
     {},
     {}},
    {"IdOutOfRange",
     [](ordered_json& d) { channel(d, 0)["id"] = 8; },
     {"[Channel 0] Invalid 'id': 8 (must be 0-7)"},
     {},
     {}},
    {"IdMismatchIsWarning",
     [](ordered_json& d) { channel(d, 2)["id"] = 3; },
     {},
     {"[Channel 2] Channel ID mismatch: id=3 but index=2"},
     {}},
    {"IdMissing",
     [](ordered_json& d) { channel(d, 0).erase("id"); },
     {"[Channel 0] Missing required field: 'id'"},
     {},
     {}},
    {"DriverWholePartCounts", [](ordered_json& d) { channel(d, 0)["driver"] = 4.9; }, {}, {}, {}},
    {"DriverFive",
     [](ordered_json& d) { channel(d, 0)["driver"] = 5; },
     {"[Channel 0] Invalid 'driver': 5 (must be 0-4)"},
     {},
     {}},
    {"DriverMinusOne",
     [](ordered_json& d) { channel(d, 0)["driver"] = -1; },
     {"[Channel 0] Invalid 'driver': -1 (must be 0-4)"},
     {},
     {}},
    {"DriverAsText",
     [](ordered_json& d) { channel(d, 0)["driver"] = "2"; },
     {"[Channel 0] Invalid 'driver' type: str (must be number)"},
     {},
     {}},
    {"GroupCutTowardZero",
     [](ordered_json& d) { channel(d, 0)["group"] = 5.5; },
     {"[Channel 0] Invalid 'group': 5 (must be 0-4)"},
     {},
     {}},
    {"FiveInputsOneWarningNoEntryCheck",
     [](ordered_json& d) {
         channel(d, 0)["input"] = {1, "x", nullptr, {{"inputGain", 500}}, 5};
     },
     {},
     {"[Channel 0] 'input' array has 5 elements (only first 4 will be used)"},
     {}},
    {"ThreeInputs",
     [](ordered_json& d) { channel(d, 0)["input"].erase(0); },
     {"[Channel 0] 'input' array has only 3 element(s) (must have exactly 4)"},
     {},
     {}},
    {"InputNotArray",
     [](ordered_json& d) { channel(d, 0)["input"] = "none"; },
     {"[Channel 0] Invalid 'input' type: str (must be array)"},
     {},
     {}},
    {"InputGainLimits",
     [](ordered_json& d) {
         auto& in = channel(d, 0)["input"];
         in[0]["inputGain"] = 100.0;
         in[1]["inputGain"] = 100.5;
         in[2]["inputGain"] = " 50 ";
         in[3]["inputGain"] = 0;
     },
     {},
     {"[Channel 0] 'input'[1].inputGain = 100.5% (valid range: 0.0-100.0%)"},
     {}},
    {"InputEntryFaults",
     [](ordered_json& d) {
         auto& in = channel(d, 3)["input"];
         in[0] = 7;
         in[1] = ordered_json::object();
         in[2]["inputGain"] = "loud";
         in[3]["inputGain"] = -0.5;
     },
     {"[Channel 3] 'input'[0] is not an object"},
     {"[Channel 3] 'input'[1] missing 'inputGain' field (will use default: 0)",
      "[Channel 3] 'input'[2].inputGain has invalid type/value: loud",
      "[Channel 3] 'input'[3].inputGain = -0.5% (valid range: 0.0-100.0%)"},
     {}},
    {"NameOfSixteenBytesPasses", [](ordered_json& d) { channel(d, 0)["chname"] = K_NAMED_TWO_BYTE; }, {}, {}, {}},
    {"NameOfSeventeenBytesWarns",
     [](ordered_json& d) { channel(d, 0)["chname"] = "ABCDEFGHIJKLMNOPQ"; },
     {},
     {"[Channel 0] 'chname' is 17 UTF-8 bytes (will be truncated to 16 bytes): 'ABCDEFGHIJKLMNOPQ'"},
     {}},
    {"NameNotText",
     [](ordered_json& d) { channel(d, 0)["chname"] = 12; },
     {},
     {"[Channel 0] Invalid 'chname' type: int (should be string)"},
     {}},
    {"NameWithBrokenUtf8",
     [](ordered_json& d) { channel(d, 0)["chname"] = "A\xED\xA0\x80Z"; },
     {},
     // The three bytes of an encoded surrogate are one character.
     {"[Channel 0] 'chname' contains invalid UTF-8 characters: 'A\xEF\xBF\xBDZ'"},
     {}},
    {"ChannelEntryNotObjectIsCriticalAndCheckGoesOn",
     [](ordered_json& d) {
         channel(d, 1) = "broken";
         channel(d, 2) = ordered_json::array();
         channel(d, 4)["Mute"] = 3;
     },
     {"[Channel 1] Invalid channel entry type: str (must be object)",
      "[Channel 2] Invalid channel entry type: list (must be object)"},
     {"[Channel 4] Invalid 'Mute': 3 (must be 0 or 1)"},
     {}},
    {"NullValuesAreReportedNotFatal",
     [](ordered_json& d) {
         auto& ch = channel(d, 0);
         for (const char* k : {"id", "chname", "driver", "group", "input", "Vol", "Mute", "band", "bandlpfFreq"})
             ch[k] = nullptr;
         d["context"]["srcSel"] = nullptr;
         channel(d, 1) = nullptr;
     },
     {"[Channel 0] Invalid 'id' type: null (must be integer)",
      "[Channel 0] Invalid 'driver' type: null (must be number)",
      "[Channel 0] Invalid 'group' type: null (must be number)",
      "[Channel 0] Invalid 'input' type: null (must be array)",
      "[Channel 1] Invalid channel entry type: null (must be object)"},
     {"[Channel 0] Invalid 'chname' type: null (should be string)", "[Channel 0] Invalid 'Vol' type/value: null",
      "[Channel 0] Invalid 'Mute': null (must be 0 or 1)", "[Channel 0] Invalid 'band' type: null (should be array)",
      "[Channel 0] Invalid 'bandlpfFreq' type/value: null", "[Context] Invalid 'srcSel' type/value: null"},
     {}},
    {"MissingOptionalKeysGiveNotesInOrder",
     [](ordered_json& d) {
         auto& ch = channel(d, 5);
         for (const char* k : {"rel", "att", "th", "limEnable", "band", "Phase", "Mute", "Delay", "Vol", "bandlpfFreq",
                               "bandhpfEnable"})
             ch.erase(k);
     },
     {},
     {},
     {"[Channel 5] Missing optional field: 'Vol' (will use default: 0 dB)",
      "[Channel 5] Missing optional field: 'Delay' (will use default: 0.0 ms)",
      "[Channel 5] Missing optional field: 'Mute' (will use default: 0)",
      "[Channel 5] Missing optional field: 'Phase' (will use default: 0)",
      "[Channel 5] Missing optional field: 'band' (will use empty array)",
      "[Channel 5] Missing optional field: 'limEnable' (will use default: 0)",
      "[Channel 5] Missing optional field: 'th' (will use default: 0 dB)",
      "[Channel 5] Missing optional field: 'att' (will use default: 0)",
      "[Channel 5] Missing optional field: 'rel' (will use default: 0)"}},
    {"ValueWritingPerReading",
     [](ordered_json& d) {
         auto& ch = channel(d, 0);
         ch["Vol"] = 5;
         ch["Delay"] = " 10.5 ";
         ch["Mute"] = "1";
         ch["Phase"] = 0.5;
         ch["bandlpfFreq"] = 25000.7;
         ch["bandlpfRolloff"] = "12.5";
         ch["bandhpfFreq"] = " 9 ";
         ch["th"] = -12.25;
         ch["att"] = true;
         ch["rel"] = {1, 2};
     },
     {},
     {"[Channel 0] Invalid 'Vol': 5.0 dB (valid range: -100.0 to 0.0 dB)",
      "[Channel 0] Invalid 'Delay': 10.5 ms (valid range: 0.0-10.0 ms)",
      "[Channel 0] Invalid 'Mute': 1 (must be 0 or 1)", "[Channel 0] Invalid 'Phase': 0.5 (must be 0 or 1)",
      "[Channel 0] Invalid 'bandlpfFreq': 25000 Hz (valid range: 10-20000 Hz)",
      "[Channel 0] Invalid 'bandlpfRolloff' type/value: 12.5",
      "[Channel 0] Invalid 'bandhpfFreq': 9 Hz (valid range: 10-20000 Hz)",
      "[Channel 0] Invalid 'th': -12.25 dB (valid range: -12.0 to 0.0 dB)",
      "[Channel 0] Invalid 'rel' type/value: [1, 2]"},
     {}},
    {"LimitsAreInclusive",
     [](ordered_json& d) {
         auto& ch = channel(d, 0);
         ch["Vol"] = -100.0;
         ch["Delay"] = 10;
         ch["Mute"] = 1.0;
         ch["Phase"] = true;
         ch["th"] = -12;
         ch["att"] = 5.9;
         d["context"]["masterVol"] = -60.0;
         d["context"]["srcSel"] = 3;
     },
     {},
     {},
     {}},
    {"BandChecks",
     [](ordered_json& d) {
         auto& bands = channel(d, 6)["band"];
         bands[0]["gain"] = 12.5;
         bands[1]["q"] = 0.05;
         bands[2]["freq"] = "abc";
         bands[3] = 4;
         bands[4]["filter"] = 11;
         bands[5]["enable"] = 2;
         bands[6] = {{"freq", 9}, {"gain", "-13"}};
         bands[7] = ordered_json::object();
     },
     {},
     {"[Channel 6] 'band'[0].gain = 12.5 dB (valid range: -12.0 to +12.0 dB)",
      "[Channel 6] 'band'[1].q = 0.05 (valid range: 0.1-20.0)",
      "[Channel 6] 'band'[2].freq has invalid type/value: abc", "[Channel 6] 'band'[3] is not an object",
      "[Channel 6] 'band'[4].filter = 11 (valid range: 0-10)", "[Channel 6] 'band'[5].enable = 2 (must be 0 or 1)",
      "[Channel 6] 'band'[6].freq = 9 Hz (valid range: 10-20000 Hz)",
      "[Channel 6] 'band'[6].gain = -13.0 dB (valid range: -12.0 to +12.0 dB)"},
     {}},
    {"NineBandsNotExamined",
     [](ordered_json& d) {
         channel(d, 0)["band"].push_back("junk");
         channel(d, 0)["band"][0] = 1;
     },
     {},
     {"[Channel 0] 'band' array has 9 elements (only first 8 will be used)"},
     {}},
    {"BandNotArray",
     [](ordered_json& d) {
         channel(d, 0)["band"] = {{"gain", 1}};
     },
     {},
     {"[Channel 0] Invalid 'band' type: object (should be array)"},
     {}},
    {"ContextKeys",
     [](ordered_json& d) {
         auto& c = d["context"];
         c["srcSel"] = 4;
         c["masterVol"] = -61;
         c["masterMute"] = 2;
         c["dBassEnable"] = 3;
         c["sBassEnable"] = "1";
     },
     {},
     {"[Context] Invalid 'srcSel': 4 (valid range: 0-3)",
      "[Context] Invalid 'masterVol': -61.0 dB (valid range: -60.0 to 0.0 dB)",
      "[Context] Invalid 'masterMute': 2 (must be 0 or 1)", "[Context] Invalid 'dBassEnable': 3 (must be 0 or 1)",
      "[Context] Invalid 'sBassEnable': 1 (must be 0 or 1)"},
     {}},
    {"HugeNumbers",
     [](ordered_json& d) {
         auto& ch = channel(d, 0);
         ch["id"] = 18446744073709551615ull;
         ch["Vol"] = 1e308;
         ch["Delay"] = "1e999";
         ch["bandlpfFreq"] = 1e20;
         ch["driver"] = -1e20;
     },
     {"[Channel 0] Invalid 'id': 18446744073709551615 (must be 0-7)",
      "[Channel 0] Invalid 'driver': -100000000000000000000 (must be 0-4)"},
     {"[Channel 0] Invalid 'Vol': 1e+308 dB (valid range: -100.0 to 0.0 dB)",
      "[Channel 0] Invalid 'Delay' type/value: 1e999",
      "[Channel 0] Invalid 'bandlpfFreq': 100000000000000000000 Hz (valid range: 10-20000 Hz)"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Documents, ValidationTable, ::testing::ValuesIn(K_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Validation, DeeplyNestedValueIsReportedWithoutEndingTheCheck)
{
    const int depth = 100000;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    ordered_json doc = clean_document();
    channel(doc, 0)["Vol"] = ordered_json::parse(text);
    const ValidationResult r = validate_json_config(doc);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].rfind("[Channel 0] Invalid 'Vol' type/value: [[[[", 0), 0u);
    EXPECT_LT(r.warnings[0].size(), 300u);
}

TEST(Validation, NameWithHalfASurrogatePairInTheFileIsAWarning)
{
    ordered_json doc = clean_document();
    std::string text = doc.dump();
    const std::string name = "\"chname\":\"CH0\"";
    text.replace(text.find(name), name.size(), "\"chname\":\"L\\ud800R\"");
    const ConfigReadResult read = parse_config_bytes(text);
    ASSERT_TRUE(read.ok()) << read.message.toStdString();
    const ValidationResult r = validate_json_config(read.document);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.warnings, Lines{"[Channel 0] 'chname' contains invalid UTF-8 characters: 'L\xEF\xBF\xBDR'"});
}

TEST(Validation, LeavesTheDocumentUnchanged)
{
    ordered_json doc = clean_document();
    channel(doc, 0)["Vol"] = "x";
    channel(doc, 1).erase("Delay");
    const ordered_json before = doc;
    validate_json_config(doc);
    EXPECT_EQ(doc, before);
}

TEST(ValueWriting, NumbersUseTheShortestFormWithAtLeastOneDecimal)
{
    const std::pair<double, const char*> cases[] = {
        {150.0, "150.0"},
        {-3.5, "-3.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {1e-5, "1e-05"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {-1.5e300, "-1.5e+300"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value_reading::number_text(value), text);
}

TEST(ValidationErrorText, ListsEachCriticalErrorOnItsOwnLine)
{
    EXPECT_EQ(validation_error_text({"first", "second"}).toStdString(),
              "Critical errors found in configuration file:\n\nfirst\nsecond\n\n"
              "Please use the correct JSON format and try again.");
}

Lines numbered(const char* stem, int n)
{
    Lines out;
    for (int i = 1; i <= n; ++i)
        out.push_back(stem + std::to_string(i));
    return out;
}

TEST(ValidationDialogTexts, TwelveWarningsShowFiveThenCountTheRest)
{
    const auto t = validation_dialog_texts("/cfg/a.json", numbered("w", 12), {});
    EXPECT_EQ(t.summary.toStdString(),
              "WARNINGS:\nw1\nw2\nw3\nw4\nw5\n... and 7 more warning(s)\n"
              "Do you want to proceed anyway?");
    EXPECT_EQ(t.details.toStdString(), "WARNINGS:\nw1\nw2\nw3\nw4\nw5\nw6\nw7\nw8\nw9\nw10\nw11\nw12\n");
    EXPECT_EQ(t.text.toStdString(), "The following issues were found in:\n/cfg/a.json\n\n" + t.summary.toStdString());
    EXPECT_EQ(t.title, "Configuration Validation");
    EXPECT_EQ(t.icon, QMessageBox::Warning);
    EXPECT_EQ(t.default_button, QMessageBox::No);
}

TEST(ValidationDialogTexts, NotesOnlyDefaultToYes)
{
    const auto t = validation_dialog_texts("b.json", {}, numbered("n", 6));
    EXPECT_EQ(t.summary.toStdString(),
              "INFO:\nn1\nn2\nn3\nn4\nn5\n... and 1 more info message(s)\n"
              "Do you want to proceed anyway?");
    EXPECT_EQ(t.details.toStdString(), "INFO:\nn1\nn2\nn3\nn4\nn5\nn6");
    EXPECT_EQ(t.text.toStdString(), "The following information about:\nb.json\n\n" + t.summary.toStdString());
    EXPECT_EQ(t.icon, QMessageBox::Information);
    EXPECT_EQ(t.default_button, QMessageBox::Yes);
}

TEST(ValidationDialogTexts, WarningsAndNotesTogetherDefaultToNo)
{
    const auto t = validation_dialog_texts("c.json", {"w1"}, {"n1", "n2"});
    EXPECT_EQ(t.summary.toStdString(), "WARNINGS:\nw1\n\nINFO:\nn1\nn2\nDo you want to proceed anyway?");
    EXPECT_EQ(t.details.toStdString(), "WARNINGS:\nw1\n\nINFO:\nn1\nn2");
    EXPECT_EQ(t.default_button, QMessageBox::No);
}

// Presses a button of the next modal message box once it is up.
void press_when_shown(QMessageBox::StandardButton which, QMessageBox::StandardButton* default_seen)
{
    QTimer::singleShot(10, [which, default_seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return press_when_shown(which, default_seen);
        *default_seen = box->standardButton(box->defaultButton());
        box->button(which)->click();
    });
}

TEST(ValidationDialog, ReturnsTrueOnlyForYes)
{
    for (auto [button, expected] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
        QMessageBox::StandardButton default_seen = QMessageBox::NoButton;
        press_when_shown(button, &default_seen);
        EXPECT_EQ(show_validation_dialog(nullptr, "x.json", {}, {"w"}, {}), expected);
        EXPECT_EQ(default_seen, QMessageBox::No);
    }
}

TEST(ValidationDialog, NothingToShowGoesOnWithoutABox)
{
    EXPECT_TRUE(show_validation_dialog(nullptr, "x.json", {"critical ignored"}, {}, {}));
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
