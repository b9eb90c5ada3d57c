// Preset-name and channel-name replies, and the preset names file.
#include <fstream>
#include <sstream>

#include "document.h"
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

TEST_F(ProtocolTest, PresetNameThatIsNotUtf8HasEveryHighByteReplaced)
{
    EXPECT_EQ(decoded(preset_reply(4, "\xC3\xA9" "A\xFF")),
              R"({"context":{"version":"0.01","presetRename":{"index":4,"name":"4.\ufffd\ufffdA\ufffd"}}})");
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
};

class PresetNamesFile : public ProtocolTest, public ::testing::WithParamInterface<NamesFileCase> {};

TEST_P(PresetNamesFile, IsMergedWithOtherMembersKept)
{
    if (GetParam().before)
        write_file(names_file(), GetParam().before);
    decoded(preset_reply(2, "Rock"));
    EXPECT_EQ(read_file(names_file()), GetParam().after);
    // Written through a temporary file that is gone afterwards.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(names_file().parent_path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PresetNamesFile,
    ::testing::Values(
        NamesFileCase{"missing", nullptr, "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        NamesFileCase{"empty", "", "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        NamesFileCase{"not JSON", "{oops", "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
        NamesFileCase{"a list", "[1, 2]", "{\n    \"presets\": {\n        \"2\": \"2.Rock\"\n    }\n}"},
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
    EXPECT_EQ(decoded(r), "{\"context\":{\"version\":\"0.01\",\"channels\":[{},{},{},{\"id\":3,\"chname\":\"Left\xC3\xA9\"},"
                          "{},{},{},{}]}}");
    EXPECT_EQ(mirror().latest_ab_data["context"]["channels"][3]["chname"], "Left\xC3\xA9");
}

TEST_F(ProtocolTest, ChannelNameReplyReplacesInvalidUtf8)
{
    Reply r(K_CMD_CHANNEL_NAME);
    r.at(1, 0).text(2, "A\xFF\xE2\x82" "B");
    const auto doc = ordered_json::parse(decoded(r));
    EXPECT_EQ(doc["context"]["channels"][0]["chname"], "A\xEF\xBF\xBD\xEF\xBF\xBD" "B");
}

TEST_F(ProtocolTest, ChannelNameReplyForChannel9LogsAndYieldsNothing)
{
    Reply r(K_CMD_CHANNEL_NAME);
    r.at(1, 9).text(2, "X");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse_url(r.str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: channel_id 9 out of range"), std::string::npos);
}
