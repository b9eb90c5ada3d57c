// Filter lists of measurement programs: each filter line as the box's band it
// becomes or the reason it is not taken, whole files with their headers,
// encodings and line ends, and files that are no filter list at all.
#include "filter_list.h"

#include <cmath>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nlohmann::ordered_json;

namespace {

ordered_json band(double gain, int freq, int filter, double q)
{
    return {{"gain", gain}, {"freq", freq}, {"enable", 1}, {"filter", filter}, {"q", q}};
}

// ---------------------------------------------------------------------------
// One line each: the band it gives, or the reason it is refused
// ---------------------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string line;
    ordered_json band;  // null: refused
    std::string reason;  // part of the refusal's reason
};

std::vector<LineCase> line_cases()
{
    return {
        // Taken.
        {"PeakAsExported", "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00", band(-4.5, 63, 0, 2.0), {}},
        {"PeqIsAPeak", "Filter 2: ON PEQ Fc 1000 Hz Gain 3 dB Q 1.41", band(3.0, 1000, 0, 1.4), {}},
        {"WithoutFilterNumber", "Filter: ON PK Fc 250 Hz Gain -2.5 dB Q 0.7", band(-2.5, 250, 0, 0.7), {}},
        {"LowerCaseWords", "filter 1: on pk fc 63 hz gain -1 db q 1", band(-1.0, 63, 0, 1.0), {}},
        {"TabsBetweenWords", "Filter\t1:\tON\tPK\tFc\t100\tHz\tGain\t2\tdB\tQ\t3", band(2.0, 100, 0, 3.0), {}},
        {"DecimalComma", "Filter 1: ON PK Fc 63,5 Hz Gain -4,5 dB Q 2,00", band(-4.5, 64, 0, 2.0), {}},
        {"KilohertzAndRounding", "Filter 1: ON PK Fc 2.5004 kHz Gain 1.04 dB Q 4.96", band(1.0, 2500, 0, 5.0), {}},
        {"LowShelfWithoutQ", "Filter 3: ON LS Fc 80.0 Hz Gain 4.0 dB", band(4.0, 80, 2, 0.7), {}},
        {"HighShelfWithQ", "Filter 7: ON HS Fc 8000.0 Hz Gain -2.00 dB Q 0.80", band(-2.0, 8000, 1, 0.8), {}},
        {"ShelfOf12dBPerOctave", "Filter 3: ON LS 12dB Fc 60 Hz Gain 5 dB", band(5.0, 60, 2, 0.7), {}},
        {"CentredShelfWithSlope", "Filter 4: ON LSC 6dB Fc 100 Hz Gain 6 dB", band(6.0, 100, 2, 0.5), {}},
        {"SlopeAsTwoWords", "Filter 4: ON HSC 12.0 dB Fc 5 kHz Gain -3 dB", band(-3.0, 5000, 1, 0.7), {}},
        {"CentredShelfWithQ", "Filter 4: ON HSC Fc 3000 Hz Gain 2 dB Q 1.2", band(2.0, 3000, 1, 1.2), {}},
        {"ShelfNamedWithQ", "Filter 5: ON LSQ Fc 45 Hz Gain 5 dB Q 0.9", band(5.0, 45, 2, 0.9), {}},
        {"HighPassTakesButterworthQ", "Filter 6: ON HP Fc 25.0 Hz", band(0.0, 25, 5, 0.7), {}},
        {"LowPassWithQ", "Filter 7: ON LPQ Fc 18000 Hz Q 0.5", band(0.0, 18000, 4, 0.5), {}},
        {"Notch", "Filter 8: ON NO Fc 50 Hz Q 10", band(0.0, 50, 3, 10.0), {}},
        {"BandwidthInOctaves", "Filter 9: ON PK Fc 100 Hz Gain -6 dB BW Oct 1.0", band(-6.0, 100, 0, 1.4), {}},
        {"EdgesOfTheRanges", "Filter 1: ON PK Fc 20000 Hz Gain +12.0 dB Q 20", band(12.0, 20000, 0, 20.0), {}},
        // Refused.
        {"SwitchedOff", "Filter 1: OFF PK Fc 63 Hz Gain -4.5 dB Q 2", nullptr, "switched off in the file"},
        {"AllPass", "Filter 1: ON AP Fc 500 Hz Q 0.7", nullptr, "an all-pass filter is not available"},
        {"Modal", "Filter 2: ON Modal Fc 40 Hz Gain -6 dB Q 8 T60 target 300 ms", nullptr,
         "a modal filter is not available"},
        {"FirstOrderShelf", "Filter 3: ON LS 6dB Fc 100 Hz Gain 3 dB", nullptr, "a first-order shelf (6 dB/oct)"},
        {"FirstOrderPass", "Filter 3: ON HP1 Fc 30 Hz", nullptr, "a first-order filter (6 dB/oct) is not available"},
        {"SteeperPass", "Filter 3: ON LP 24dB Fc 80 Hz", nullptr, "a slope of 24 dB/oct is not available"},
        {"SlopeTooSteepForTheGain", "Filter 3: ON HSC 120 dB Fc 1000 Hz Gain 12 dB", nullptr,
         "a slope of 120 dB/oct cannot be made at +12.0 dB"},
        {"UnknownType", "Filter 4: ON XYZ Fc 100 Hz", nullptr, "filter type \"XYZ\" is not known"},
        {"ControlCharactersShownAsQuestionMarks", std::string("Filter 4: ON P\x01K Fc 100 Hz"), nullptr,
         "filter type \"P?K\" is not known"},
        {"GainOutOfRange", "Filter 5: ON PK Fc 63 Hz Gain -15.0 dB Q 2", nullptr,
         "gain -15.0 dB is out of range (-12.0 to +12.0 dB)"},
        {"FrequencyOutOfRange", "Filter 5: ON PK Fc 5 Hz Gain -1 dB Q 2", nullptr,
         "Fc 5 Hz is out of range (10 to 20000 Hz)"},
        {"QOutOfRange", "Filter 5: ON PK Fc 60 Hz Gain -1 dB Q 25", nullptr, "Q 25.00 is out of range (0.1 to 20.0)"},
        {"QRoundsToZero", "Filter 5: ON PK Fc 60 Hz Gain -1 dB Q 0.04", nullptr, "Q 0.04 is out of range"},
        {"PeakWithoutQ", "Filter 6: ON PK Fc 60 Hz Gain -1 dB", nullptr, "no Q given"},
        {"ShelfWithoutGain", "Filter 6: ON LS Fc 60 Hz", nullptr, "no gain given"},
        {"WithoutFrequency", "Filter 6: ON PK Gain -1 dB Q 1", nullptr, "no frequency (Fc) given"},
        {"NotANumber", "Filter 7: ON PK Fc 6x3 Hz Gain -1 dB Q 1", nullptr, "Fc \"6x3\" is not a number"},
        {"PointAndComma", "Filter 7: ON PK Fc 1.000,5 Hz Gain -1 dB Q 1", nullptr, "Fc \"1.000,5\" is not a number"},
        {"ExponentIsNoNumber", "Filter 7: ON PK Fc 1e3 Hz Gain -1 dB Q 1", nullptr, "Fc \"1e3\" is not a number"},
        {"ThousandsCommaBesideDecimalPoints", "Filter 7: ON PK Fc 12,000 Hz Gain -1.5 dB Q 1", nullptr,
         "Fc \"12,000\" is not a number (the file writes decimal points)"},
        {"ValueMissingAtTheEnd", "Filter 7: ON PK Fc 100 Hz Gain -1 dB Q", nullptr, "Q has no number"},
        {"UnknownWord", "Filter 8: ON PK Fc 63 Hz Gain -1 dB Q 1 Boost", nullptr, "\"Boost\" is not understood"},
        {"NeitherOnNorOff", "Filter 8: PK Fc 63 Hz Gain -1 dB Q 1", nullptr, "ON or OFF expected, not \"PK\""},
        {"MissingColon", "Filter 8 ON PK Fc 63 Hz Gain -1 dB Q 1", nullptr, "\"Filter n:\" with its colon expected"},
        {"LineTooLong", "Filter 9: ON PK Fc 63 Hz" + std::string(2000, ' ') + "Gain -1 dB Q 1", nullptr,
         "the line is longer than 1000 characters"},
    };
}

class FilterLine : public ::testing::TestWithParam<LineCase> { };

TEST_P(FilterLine, BecomesABandOrIsRefusedWithItsReason)
{
    const LineCase& c = GetParam();
    const FilterListImport read = import_filter_list("Filter Settings file\n\n" + c.line + "\n");
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.bands.size(), 8u);
    if (!c.band.is_null()) {
        EXPECT_EQ(read.taken, 1);
        EXPECT_TRUE(read.refused.empty()) << refusal_text(read.refused.front());
        EXPECT_EQ(read.bands[0].dump(), c.band.dump());
        return;
    }
    EXPECT_EQ(read.taken, 0);
    EXPECT_FALSE(read.sendable());
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_EQ(read.refused[0].line, 3);
    EXPECT_NE(read.refused[0].reason.find(c.reason), std::string::npos) << read.refused[0].reason;
    for (char ch : refusal_text(read.refused[0]))
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int(ch);
}

INSTANTIATE_TEST_SUITE_P(Table, FilterLine, ::testing::ValuesIn(line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole files
// ---------------------------------------------------------------------------

// A list as a measurement program writes it, with its header, notes, empty
// places and the preamp.  Written for these tests.
const std::string K_LIST = "Filter Settings file\n"
                           "\n"
                           "Room EQ V5.20\n"
                           "Dated: 18.12.2026 08:00:00\n"
                           "\n"
                           "Notes: living room, left\n"
                           "\n"
                           "Equaliser: Generic\n"
                           "Averages 1\n"
                           "Preamp: -3.5 dB\n"
                           "# tuned on Thursday\n"
                           "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -4.5 dB  Q  2.00\n"
                           "Filter  2: ON  LS       Fc   80.0 Hz  Gain   3.0 dB  Q  0.71\n"
                           "Filter  3: OFF PK       Fc  125.0 Hz  Gain  -2.0 dB  Q  4.00\n"
                           "Filter  4: ON  AP       Fc  500.0 Hz  Q  0.71\n"
                           "Filter  5: ON  HS 12dB  Fc 8000.0 Hz  Gain  -2.0 dB\n"
                           "Filter  6: ON  None\n"
                           "Filter  7: OFF None\n";

std::string with_crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string as_utf16le_with_bom(const std::string& text)
{
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

void expect_the_list(const FilterListImport& read)
{
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.taken, 3);
    ASSERT_EQ(read.bands.size(), 8u);
    EXPECT_EQ(read.bands[0].dump(), band(-4.5, 63, 0, 2.0).dump());
    EXPECT_EQ(read.bands[1].dump(), band(3.0, 80, 2, 0.7).dump());
    EXPECT_EQ(read.bands[2].dump(), band(-2.0, 8000, 1, 0.7).dump());
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ(read.bands[i].dump(), R"({"enable":0})") << i;
    const std::vector<std::string> lines = refusal_lines(read);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "line 14, Filter 3 PK: switched off in the file");
    EXPECT_EQ(lines[1].rfind("line 15, Filter 4 AP: an all-pass filter is not available", 0), 0u) << lines[1];
    ASSERT_FALSE(read.notes.empty());
    EXPECT_EQ(read.notes[0], "Preamp -3.5 dB is not taken: the EQ has no preamp (set the output's volume instead)");
}

TEST(FilterListFile, TakesTheFiltersAndSwitchesTheOtherBandsOff)
{
    expect_the_list(import_filter_list(K_LIST));
}

TEST(FilterListFile, ReadsTheSameFromEveryEncodingAndLineEnd)
{
    expect_the_list(import_filter_list("\xEF\xBB\xBF" + with_crlf(K_LIST)));
    expect_the_list(import_filter_list(as_utf16le_with_bom(with_crlf(K_LIST))));
    std::string cr_only = K_LIST;
    for (char& c : cr_only) {
        if (c == '\n')
            c = '\r';
    }
    expect_the_list(import_filter_list(cr_only));
}

TEST(FilterListFile, DecimalCommaFileAsAGermanSystemWritesIt)
{
    const FilterListImport read =
        import_filter_list("Filter Settings file\r\n"
                           "Preamp: -2,5 dB\r\n"
                           "Filter  1: ON  PK       Fc   63,0 Hz  Gain  -4,5 dB  Q  2,00\r\n"
                           "Filter  2: ON  HS       Fc 8000,0 Hz  Gain  -2,0 dB  Q  0,80\r\n");
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.taken, 2);
    EXPECT_EQ(read.bands[0].dump(), band(-4.5, 63, 0, 2.0).dump());
    EXPECT_EQ(read.bands[1].dump(), band(-2.0, 8000, 1, 0.8).dump());
    EXPECT_EQ(read.notes.at(0).rfind("Preamp -2.5 dB", 0), 0u);
}

TEST(FilterListFile, CommasAreDecimalOnlyWhereNoFilterLineWritesAPoint)
{
    const std::string comma_line = "Filter 2: ON PK Fc 1,500 Hz Gain -2 dB Q 2\n";
    const FilterListImport alone = import_filter_list(comma_line);
    ASSERT_EQ(alone.refused.size(), 1u);  // 1.5 Hz
    EXPECT_NE(alone.refused[0].reason.find("Fc 1.5 Hz is out of range"), std::string::npos);
    const FilterListImport mixed =
        import_filter_list("Dated: 18.12.2026\nFilter 1: ON PK Fc 63.0 Hz Gain -1 dB Q 2\n" + comma_line);
    EXPECT_EQ(mixed.taken, 1);
    ASSERT_EQ(mixed.refused.size(), 1u);
    EXPECT_NE(mixed.refused[0].reason.find("(the file writes decimal points)"), std::string::npos);
}

TEST(FilterListFile, FiltersBeyondTheEightBandsAreRefused)
{
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "Filter " + std::to_string(i) + ": ON PK Fc " + std::to_string(100 * i) + " Hz Gain -1 dB Q 2\n";
    const FilterListImport read = import_filter_list(text);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.taken, 8);
    ASSERT_EQ(read.bands.size(), 8u);
    EXPECT_EQ(read.bands[7]["freq"], 800);
    ASSERT_EQ(read.refused.size(), 2u);
    EXPECT_EQ(refusal_text(read.refused[0]), "line 9, Filter 9 PK: no band left: the box has 8 EQ bands per output");
    EXPECT_EQ(read.refused[1].filter, "Filter 10 PK");
}

TEST(FilterListFile, RefusedFiltersDoNotTakeABand)
{
    const FilterListImport read = import_filter_list("Filter 1: ON AP Fc 500 Hz Q 1\n"
                                                     "Filter 2: ON PK Fc 100 Hz Gain -3 dB Q 1\n");
    ASSERT_TRUE(read.sendable());
    EXPECT_EQ(read.bands[0]["freq"], 100);
}

TEST(FilterListFile, ManyBadLinesAreCountedNotAllListed)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Filter " + std::to_string(i) + ": ON ??\n";
    const FilterListImport read = import_filter_list(text);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.refused.size(), K_FILTER_LIST_MAX_LISTED);
    EXPECT_EQ(read.refused_unlisted, 200 - K_FILTER_LIST_MAX_LISTED);
    EXPECT_EQ(refusal_lines(read).back(), "... and 150 more");
}

TEST(FilterListFile, NotesAreBoundedToo)
{
    std::string text = "Filter 1: ON PK Fc 63 Hz Gain -1 dB Q 1\n";
    for (int i = 0; i < 500; ++i)
        text += "Preamp: -1 dB\n";
    const FilterListImport read = import_filter_list(text);
    EXPECT_EQ(read.notes.size(), K_FILTER_LIST_MAX_LISTED);
}

TEST(FilterListFile, QThatRoundsFarIsNoted)
{
    const FilterListImport read = import_filter_list("Filter 1: ON PK Fc 40 Hz Gain -8 dB Q 0.14\n"
                                                     "Filter 2: ON PK Fc 90 Hz Gain -8 dB Q 4.209\n");
    ASSERT_EQ(read.taken, 2);
    ASSERT_EQ(read.notes.size(), 1u);
    EXPECT_EQ(read.notes[0], "Filter 1 PK: Q 0.14 becomes 0.1 (the box sets Q in steps of 0.1)");
}

struct BadFile {
    const char* name;
    std::string bytes;
    std::string error;
};

std::vector<BadFile> bad_files()
{
    return {
        {"Empty", "", "the file is empty"},
        {"OnlyBlankLines", "\r\n \n\t\n", "the file is empty"},
        {"OnlyAByteOrderMark", "\xEF\xBB\xBF", "the file is empty"},
        {"NulBytes", std::string("Filter 1: ON PK Fc 63 Hz\0\0\0", 27), "the file holds NUL bytes"},
        {"Utf16WithoutMarkHasNuls", std::string("F\0i\0l\0", 6), "the file holds NUL bytes"},
        {"Binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "the file holds NUL bytes"},
        {"TextWithoutFilters", "Room EQ V5.20\nNotes: nothing here\nFilter Settings file\n", "holds no filter lines"},
        {"MeasurementData", "* Freq(Hz) SPL(dB)\n20 80.5\n25 81.0\n", "holds no filter lines"},
        {"Huge", "Filter 1: ON PK Fc 63 Hz Gain -1 dB Q 1\n" + std::string(K_FILTER_LIST_MAX_BYTES, ' '),
         "the file is larger than 1 MB"},
    };
}

class FilterListBadFile : public ::testing::TestWithParam<BadFile> { };

TEST_P(FilterListBadFile, GivesAReasonAndNoBands)
{
    const FilterListImport read = import_filter_list(GetParam().bytes);
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error.find(GetParam().error), std::string::npos) << read.error;
    EXPECT_EQ(read.taken, 0);
    EXPECT_TRUE(read.bands.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FilterListBadFile, ::testing::ValuesIn(bad_files()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterListFile, ReadsAFileAndRefusesWhatIsNoRegularFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(K_LIST.data(), static_cast<qint64>(K_LIST.size()));
    file.close();
    expect_the_list(import_filter_list_file(path));
    const FilterListImport missing = import_filter_list_file(dir.filePath("missing.txt"));
    EXPECT_FALSE(missing.ok());
    const FilterListImport folder = import_filter_list_file(dir.path());
    EXPECT_FALSE(folder.ok());
    EXPECT_NE(folder.error.find("not a regular file"), std::string::npos) << folder.error;
}

TEST(FilterListDocument, PutsTheBandsOnOneOutputOnly)
{
    const FilterListImport read = import_filter_list(K_LIST);
    const ordered_json doc = filter_list_document(read, 2);
    EXPECT_EQ(doc["context"]["version"], "0.01");
    const ordered_json& channels = doc["context"]["channels"];
    ASSERT_EQ(channels.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        if (i != 2) {
            EXPECT_EQ(channels[i], ordered_json::object()) << i;
        }
    }
    EXPECT_EQ(channels[2]["id"], 2);
    EXPECT_EQ(channels[2]["band"], read.bands);
    EXPECT_EQ(filter_list_document(read, 3, 4)["context"]["channels"].size(), 4u);
}

TEST(EqFileKind, JsonIsTheTextThatOpensWithABraceOrBracket)
{
    EXPECT_TRUE(looks_like_json("{\"context\":{}}"));
    EXPECT_TRUE(looks_like_json("\xEF\xBB\xBF\r\n  [1]"));
    EXPECT_FALSE(looks_like_json("Filter 1: ON PK"));
    EXPECT_FALSE(looks_like_json(""));
    EXPECT_FALSE(looks_like_json(" \n"));
}

std::string reason_for(const std::string& text)
{
    try {
        const ordered_json parsed = ordered_json::parse(text);
        (void)parsed.at(5);
    } catch (const std::exception& e) {
        return json_error_reason(e, text);
    }
    return "read";
}

TEST(JsonErrorReason, SaysWhereInWordsWithoutTheParsersCode)
{
    EXPECT_EQ(reason_for("{\n  \"context\": x\n}"), "JSON syntax error at line 2, column 14");
    EXPECT_EQ(reason_for("{\"context\": "), "the JSON text ends too early (line 1)");
    const std::string other = reason_for("[1]");  // not a parse error
    EXPECT_EQ(other.find("json.exception"), std::string::npos) << other;
    EXPECT_NE(other.find("out of range"), std::string::npos) << other;
}

}  // namespace
