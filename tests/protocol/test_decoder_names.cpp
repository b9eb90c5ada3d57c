// Preset-name and channel-name replies, and the preset names file.
#include <algorithm>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif
#include <sstream>

#include "document.h"
#include "preset_names_file.h"
#include "protocol_test_support.h"

namespace {

Reply preset_reply(uint8_t preset, const std::string& name)
{
    Reply r(K_CMD_PRESET_NAME);
    r.at(1, preset).text(2, name);
    return r;
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The copies of broken names files beside `names`, by file name.
std::vector<std::string> broken_copies(const std::filesystem::path& names)
{
    std::vector<std::string> found;
    const std::string prefix = names.filename().string() + ".broken-";
    for (const auto& e : std::filesystem::directory_iterator(names.parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

const char* const K_ROCK_ONLY = "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}";

}  // namespace

TEST_F(ProtocolTest, PresetNameGetsItsNumberPrefixOnce)
{
    EXPECT_EQ(decoded(preset_reply(2, "Rock")),
              R"({"context":{"version":"0.01","presetRename":{"index":2,"name":"2.Rock"}}})");
    EXPECT_EQ(decoded(preset_reply(2, "2.Rock")),
              R"({"context":{"version":"0.01","presetRename":{"index":2,"name":"2.Rock"}}})");
    EXPECT_EQ(read_file(names_file()), "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}");
}

TEST_F(ProtocolTest, PresetNameNonAsciiIsEscapedInTheDocumentAndRawInTheFile)
{
    EXPECT_EQ(decoded(preset_reply(3, "Caf\xC3\xA9")),
              R"({"context":{"version":"0.01","presetRename":{"index":3,"name":"3.Caf\u00e9"}}})");
    EXPECT_NE(read_file(names_file()).find("\"3\": \"3.Caf\xC3\xA9\""), std::string::npos);
}

TEST_F(ProtocolTest, PresetNameThatIsNotUtf8IsReadOneBytePerCharacter)
{
    EXPECT_EQ(decoded(preset_reply(4,
                                   "\xC3\xA9"
                                   "A\xFF")),
              R"({"context":{"version":"0.01","presetRename":{"index":4,"name":"4.\u00c3\u00a9A\u00ff"}}})");
}

TEST_F(ProtocolTest, PresetNameKeepsNulBytesInsideItsLength)
{
    EXPECT_EQ(decoded(preset_reply(1, std::string("A\0B", 3))),
              R"({"context":{"version":"0.01","presetRename":{"index":1,"name":"1.A\u0000B"}}})");
}

TEST_F(ProtocolTest, PresetNameLengthPastTheFrameTakesBytesToTheEnd)
{
    Reply r(K_CMD_PRESET_NAME);
    r.at(1, 5).at(2, 200);
    for (std::size_t i = 3; i < 64; ++i)
        r.at(i, 'x');
    const auto doc = ordered_json::parse(decoded(r));
    EXPECT_EQ(doc["context"]["presetRename"]["name"], "5." + std::string(61, 'x'));
}

TEST_F(ProtocolTest, RepeatedPreset6NameIsSkippedButPreset5IsHandledEveryTime)
{
    decoded(preset_reply(6, "Night"));
    write_file(names_file(), "marker");
    EXPECT_EQ(decoded(preset_reply(6, "Night")), R"({"context":{"version":"0.01"}})");
    EXPECT_EQ(read_file(names_file()), "marker");
    decoded(preset_reply(5, "Day"));
    write_file(names_file(), "{}");
    EXPECT_EQ(decoded(preset_reply(5, "Day")),
              R"({"context":{"version":"0.01","presetRename":{"index":5,"name":"5.Day"}}})");
    EXPECT_NE(read_file(names_file()).find("5.Day"), std::string::npos);
}

TEST_F(ProtocolTest, PresetNameCacheDropsItsOldestHalfWhenItOverflows)
{
    for (int i = 0; i <= 50; ++i)
        decoded(preset_reply(6, "N" + std::to_string(i)));
    EXPECT_EQ(decoded(preset_reply(6, "N50")), R"({"context":{"version":"0.01"}})");
    EXPECT_NE(decoded(preset_reply(6, "N0")), R"({"context":{"version":"0.01"}})");
}

struct NamesFileCase {
    const char* label;
    const char* before;  // nullptr: no file
    const char* after;
    const char* kept = nullptr;  // the copy kept beside it, when one is
};

class PresetNamesFile : public ProtocolTest, public ::testing::WithParamInterface<NamesFileCase> { };

TEST_P(PresetNamesFile, IsMergedWithOtherMembersKept)
{
    if (GetParam().before)
        write_file(names_file(), GetParam().before);
    decoded(preset_reply(2, "Rock"));
    EXPECT_EQ(read_file(names_file()), GetParam().after);
    const std::vector<std::string> copies = broken_copies(names_file());
    ASSERT_EQ(copies.size(), GetParam().kept ? 1u : 0u);
    if (GetParam().kept) {
        EXPECT_EQ(read_file(names_file().parent_path() / copies[0]), GetParam().kept);
    }
    // Written through temporary files that are gone afterwards.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(names_file().parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1 + int(copies.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PresetNamesFile,
    ::testing::Values(
        NamesFileCase{"missing", nullptr, "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        NamesFileCase{"empty", "", "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        // A broken file (cut short by a crash, say) is kept as a copy, then
        // written anew.
        NamesFileCase{"not JSON", "{oops", K_ROCK_ONLY, "{oops"},
        NamesFileCase{"cut short", "{\"presets\": {\"1\": \"1.Ja", K_ROCK_ONLY, "{\"presets\": {\"1\": \"1.Ja"},
        NamesFileCase{"a list", "[1, 2]", K_ROCK_ONLY, "[1, 2]"},
        NamesFileCase{"presets not an object", "{\"presets\": 5, \"theme\": \"dark\"}",
                      "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    },\n    \"theme\": \"dark\"\n}"},
        NamesFileCase{"no presets", "{\"theme\": \"dark\"}",
                      "{\n    \"theme\": \"dark\",\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        NamesFileCase{"others kept",
                      "{\"presets\": {\"1\": \"1.Jazz\", \"2\": \"2.Old\", \"9\": \"9.X\"}, \"n\": 3, \"f\": -10.0}",
                      "{\n    \"presets\": {\n        \"1\": \"1.Jazz\",\n        \"2\": \"2.Rock\",\n        \"9\": "
                      "\"9.X\"\n    },\n    \"n\": 3,\n    \"f\": -10.0\n}"}),
    [](const auto& info) {
        std::string s = info.param.label;
        for (char& c : s)
            if (c == ' ')
                c = '_';
        return s;
    });

TEST_F(ProtocolTest, PresetNameReplyStillYieldsItsDocumentWhenTheFileCannotBeWritten)
{
    // The user data directory is a plain file: it can be neither read nor made.
    write_file(appdata_ / "placeholder", "");
    std::filesystem::rename(appdata_ / "placeholder", appdata_ / "Orvolo");
    testing::internal::CaptureStdout();
    const std::string doc = decoded(preset_reply(2, "Rock"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc, R"({"context":{"version":"0.01","presetRename":{"index":2,"name":"2.Rock"}}})");
    EXPECT_NE(log.find("Error writing presets file: "), std::string::npos);
}

TEST_F(ProtocolTest, ChannelNameReplyCarriesUtf8AsItIsAndSetsTheMirror)
{
    Reply r(K_CMD_CHANNEL_NAME);
    r.at(1, 3).text(2, std::string("Left\xC3\xA9\0\0", 8));
    EXPECT_EQ(decoded(r),
              "{\"context\":{\"version\":\"0.01\",\"channels\":[{},{},{},{\"id\":3,\"chname\":\"Left\xC3\xA9\"},"
              "{},{},{},{}]}}");
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][3]["chname"], "Left\xC3\xA9");
}

TEST_F(ProtocolTest, ChannelNameReplyThatIsNotUtf8IsReadOneBytePerCharacter)
{
    Reply r(K_CMD_CHANNEL_NAME);
    r.at(1, 0).text(2,
                    "A\xFF\xE2\x82"
                    "B");
    const auto doc = ordered_json::parse(decoded(r));
    EXPECT_EQ(doc["context"]["channels"][0]["chname"],
              "A\xC3\xBF\xC3\xA2\xC2\x82"
              "B");
}

TEST_F(ProtocolTest, ChannelNameReplyForChannel9LogsAndYieldsNothing)
{
    Reply r(K_CMD_CHANNEL_NAME);
    r.at(1, 9).text(2, "X");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse_url(r.str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: channel_id 9 out of range"), std::string::npos);
}

// --- a names file that is hostile ----------------------------------------------

namespace {

std::string deep_member(int levels)
{
    return "{\"presets\": {\"1\": \"1.Jazz\"}, \"x\": " + std::string(std::size_t(levels), '[') + "0" +
        std::string(std::size_t(levels), ']') + "}";
}

std::string store_logged(int preset, const std::string& name)
{
    testing::internal::CaptureStdout();
    decoded(preset_reply(uint8_t(preset), name));
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(ProtocolTest, NamesFileNested100000DeepIsKeptAsACopyAndWrittenAnew)
{
    const std::string before = deep_member(100000);
    write_file(names_file(), before);
    const std::string log = store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()), K_ROCK_ONLY);
    const std::vector<std::string> copies = broken_copies(names_file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(names_file().parent_path() / copies[0]), before);
    EXPECT_NE(log.find("Error reading presets file: "), std::string::npos) << log;
    EXPECT_NE(log.find("kept as '"), std::string::npos) << log;
    EXPECT_NE(log.find(copies[0]), std::string::npos) << log;
    EXPECT_NE(log.find("the file is written anew"), std::string::npos) << log;
}

TEST_F(ProtocolTest, NamesFileOfTenThousandBracketsIsNeverGrown)
{
    // 20 KB of brackets once became a 400 MB file.
    const std::string before = std::string(10000, '[') + std::string(10000, ']');
    write_file(names_file(), before);
    store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()), K_ROCK_ONLY);
    store_logged(3, "Jazz");
    EXPECT_LT(read_file(names_file()).size(), 100u);
    EXPECT_EQ(broken_copies(names_file()).size(), 1u);
}

TEST_F(ProtocolTest, AtMostTenCopiesOfBrokenNamesFilesAreKeptTheOldestGo)
{
    const std::filesystem::path dir = names_file().parent_path();
    for (int i = 10; i < 22; ++i)
        write_file(dir / ("presetsnames.json.broken-200001" + std::to_string(i) + "-000000"), "old");
    write_file(dir / "other.json.broken-20000101-000000", "not ours");
    write_file(names_file(), "{oops");
    store_logged(2, "Rock");
    const std::vector<std::string> copies = broken_copies(names_file());
    ASSERT_EQ(copies.size(), K_BROKEN_NAMES_COPIES_KEPT);
    EXPECT_EQ(copies[0], "presetsnames.json.broken-20000113-000000");  // 10, 11 and 12 are gone
    EXPECT_EQ(read_file(dir / copies.back()), "{oops");
    EXPECT_TRUE(std::filesystem::exists(dir / "other.json.broken-20000101-000000"));
}

TEST_F(ProtocolTest, CopiesInTheSameSecondGetANumberAndWhenNoneCanBeMadeNothingIsRemoved)
{
    const std::filesystem::path dir = names_file().parent_path();
    std::filesystem::create_directories(dir);
    const std::time_t when = 946684800;  // one fixed second
    const std::string first = keep_broken_names_copy(names_file(), "a", when);
    const std::string second = keep_broken_names_copy(names_file(), "b", when);
    EXPECT_EQ(second, first + "-2");
    EXPECT_EQ(read_file(first), "a");
    EXPECT_EQ(read_file(second), "b");
    for (int n = 3; n <= 99; ++n)
        write_file(first + "-" + std::to_string(n), "x");
    const std::size_t before = broken_copies(names_file()).size();
    EXPECT_THROW(keep_broken_names_copy(names_file(), "c", when), std::runtime_error);
    EXPECT_EQ(broken_copies(names_file()).size(), before);
}

TEST_F(ProtocolTest, ForeignMembersAreNotReindented)
{
    // 60 levels deep: re-indenting it once made the file a hundred times larger.
    std::string list = "[";
    for (int i = 0; i < 2000; ++i)
        list += (i ? ",1" : "1");
    list += "]";
    const std::string deep = std::string(60, '[') + list + std::string(60, ']');
    write_file(names_file(), "{\"presets\": {\"1\": \"1.Jazz\"}, \"x\": " + deep + ", \"theme\": {\"a\": [1, 2]}}");
    store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()),
              "{\n    \"presets\": {\n        \"1\": \"1.Jazz\",\n        \"2\": \"2.Rock\"\n    },\n"
              "    \"x\": " +
                  deep + ",\n    \"theme\": {\"a\":[1,2]}\n}");
    const std::string once = read_file(names_file());
    store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()), once);
}

TEST_F(ProtocolTest, ForeignMembersThatWouldMakeTheFileTooLargeAreLeftOutWithALine)
{
    // Numbers such as 1e5 are written out in full (100000.0): this one
    // would more than double.
    std::string list = "[";
    for (std::size_t i = 0; i < K_PRESET_NAMES_MAX_BYTES / 5; ++i)
        list += (i ? ",1e5" : "1e5");
    list += "]";
    write_file(names_file(), "{\"presets\": {\"1\": \"1.Jazz\", \"7\": [1]}, \"x\": " + list + ", \"theme\": 1}");
    const std::string log = store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()),
              "{\n    \"presets\": {\n        \"1\": \"1.Jazz\",\n        \"2\": \"2.Rock\"\n    }\n}");
    EXPECT_NE(log.find("left out 3 member(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("'presets.7', 'x', 'theme'"), std::string::npos) << log;
}

TEST_F(ProtocolTest, NamesFileAboveTheSizeLimitIsLeftAsItIs)
{
    const std::string before = "{\"presets\": {}, \"pad\": \"" + std::string(K_PRESET_NAMES_MAX_BYTES, 'p') + "\"}";
    write_file(names_file(), before);
    const std::string log = store_logged(2, "Rock");
    EXPECT_EQ(read_file(names_file()).size(), before.size());
    EXPECT_NE(log.find("more than the limit"), std::string::npos) << log;
}

// A folder where the file should be: refused on every platform.
TEST_F(ProtocolTest, NamesFileThatIsAFolderIsRefused)
{
    std::filesystem::create_directories(names_file());
    const std::string log = store_logged(2, "Rock");
    EXPECT_TRUE(std::filesystem::is_directory(names_file()));
    EXPECT_NE(log.find("is not a regular file"), std::string::npos) << log;
}

#ifndef _WIN32
// FIFOs and /dev/zero exist only on POSIX systems.
TEST_F(ProtocolTest, NamesFileThatIsAFifoDoesNotBlock)
{
    std::filesystem::create_directories(names_file().parent_path());
    ASSERT_EQ(mkfifo(names_file().c_str(), 0600), 0);
    const std::string log = store_logged(2, "Rock");
    EXPECT_TRUE(std::filesystem::is_fifo(names_file()));
    EXPECT_NE(log.find("is not a regular file"), std::string::npos) << log;
}

TEST_F(ProtocolTest, NamesFileThatLinksToDevZeroIsRefused)
{
    std::filesystem::create_directories(names_file().parent_path());
    std::filesystem::create_symlink("/dev/zero", names_file());
    const std::string log = store_logged(2, "Rock");
    EXPECT_TRUE(std::filesystem::is_symlink(names_file()));
    EXPECT_NE(log.find("is not a regular file"), std::string::npos) << log;
}
#endif
