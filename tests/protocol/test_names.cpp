// Channel and preset names reach the box whole and read back the same: the
// request carries them percent-encoded, the encoder decodes them once and
// sends one byte per character, and name replies that are not UTF-8 are
// read one byte per character.
#include <fstream>
#include <regex>
#include <sstream>

#include "encoder_test_support.h"
#include "utf8_text.h"

namespace {

struct NameCase {
    const char* name;  // UTF-8
    const char* request_value;
    const char* bytes;  // what the box receives, one byte per character
};

std::ostream& operator<<(std::ostream& os, const NameCase& c)
{
    return os << c.name;
}

const NameCase K_NAMES[] = {
    {"Bass & Sub", "Bass%20%26%20Sub", "42 61 73 73 20 26 20 53 75 62"},
    {"50% L=R", "50%25%20L%3DR", "35 30 25 20 4C 3D 52"},
    {"A+B #2", "A%2BB%20%232", "41 2B 42 20 23 32"},
    {"Zo\xC3\xAB", "Zo\xC3\xAB", "5A 6F EB"},
    {"%2523", "%252523", "25 32 35 32 33"},
    {"{\"a\":[1]}", "%7B%22a%22%3A%5B1%5D%7D", "7B 22 61 22 3A 5B 31 5D 7D"},
};

std::string hex_bytes(const Frame& f, std::size_t from, std::size_t n)
{
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", f[from + i]);
        out += (i ? " " : "") + std::string(buf);
    }
    return out;
}

std::string latin1_to_utf8(const std::string& bytes)
{
    std::u32string chars;
    for (char b : bytes)
        chars.push_back(static_cast<unsigned char>(b));
    return encode_utf8(chars);
}

}  // namespace

class NamesReachTheBox : public ProtocolTest, public ::testing::WithParamInterface<NameCase> { };

TEST_P(NamesReachTheBox, AsChannelName)
{
    set_known_mirror();
    const std::string value = percent_encode_value(GetParam().name);
    EXPECT_EQ(value, GetParam().request_value);
    const auto [frames, count] = parse_data("channel-5-chname=" + value);
    ASSERT_EQ(count, 1);
    const std::string bytes = GetParam().bytes;
    const std::size_t n = (bytes.size() + 1) / 3;
    EXPECT_EQ(frames[0][0], K_CMD_SET_CHNAME);
    EXPECT_EQ(frames[0][3], n);
    EXPECT_EQ(hex_bytes(frames[0], 4, n), bytes);
    EXPECT_EQ(frames[0][64], K_FRAME_END);
}

TEST_P(NamesReachTheBox, AsPresetName)
{
    const auto [frames, count] = parse_data("presetRename=3." + percent_encode_value(GetParam().name));
    ASSERT_EQ(count, 1);
    const std::string bytes = GetParam().bytes;
    const std::size_t n = (bytes.size() + 1) / 3;
    EXPECT_EQ(hex_bytes(frames[0], 0, 4), "E9 E9 03 " + hex_bytes(Frame{uint8_t(n)}, 0, 1));
    EXPECT_EQ(hex_bytes(frames[0], 4, n), bytes);
}

TEST_P(NamesReachTheBox, AndReadBackTheSame)
{
    std::string sent;
    std::istringstream hex(GetParam().bytes);
    for (std::string b; hex >> b;)
        sent += static_cast<char>(std::stoul(b, nullptr, 16));
    Reply channel(K_CMD_CHANNEL_NAME);
    channel.at(1, 5).text(2, sent);
    EXPECT_EQ(ordered_json::parse(decoded(channel))["context"]["channels"][5]["chname"], GetParam().name);
    Reply preset(K_CMD_PRESET_NAME);
    preset.at(1, 3).text(2, sent);
    EXPECT_EQ(ordered_json::parse(decoded(preset))["context"]["presetRename"]["name"],
              std::string("3.") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Rows, NamesReachTheBox, ::testing::ValuesIn(K_NAMES));

TEST_F(ProtocolTest, EveryCharacterCode1To255ReachesTheBoxAndReadsBack)
{
    set_known_mirror();
    for (int code = 1; code <= 255; ++code) {
        // Between two letters, so that white space is not trimmed off.
        const std::string name = "a" + encode_utf8(std::u32string(1, char32_t(code))) + "b";
        const auto [frames, count] = parse_data("channel-1-chname=" + percent_encode_value(name));
        ASSERT_EQ(count, 1) << code;
        EXPECT_EQ(frames[0][3], 3) << code;
        EXPECT_EQ(frames[0][5], code) << code;
        Reply reply(K_CMD_CHANNEL_NAME);
        reply.at(1, 1).text(2, std::string{'a', static_cast<char>(code), 'b'});
        EXPECT_EQ(ordered_json::parse(decoded(reply))["context"]["channels"][1]["chname"], name) << code;
    }
}

TEST_F(ProtocolTest, PresetNameIsDecodedBeforeItIsCutTo14Characters)
{
    const auto [frames, count] = parse_data("presetRename=2." + percent_encode_value("A & B & C & D & E"));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(frames[0][3], 14);
    EXPECT_EQ(std::string(frames[0].begin() + 4, frames[0].begin() + 18), "A & B & C & D ");
}

TEST(PercentValue, DecodesEachCodeOnceLeftToRight)
{
    for (const auto& [text, plain] :
         std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                          {"Left%20Tweeter", "Left Tweeter"},
                                                          {"%2523", "%23"},
                                                          {"%25%25", "%%"},
                                                          {"%252", "%2"},
                                                          {"%", "%"},
                                                          {"%2", "%2"},
                                                          {"%7b%41", "%7b%41"},
                                                          {"%26%3D%2B%25", "&=+%"},
                                                          {"caf\xC3\xA9", "caf\xC3\xA9"}})
        EXPECT_EQ(percent_decode_value(text), plain) << text;
}

TEST(PercentValue, EncodingThenDecodingGivesEveryTextBack)
{
    std::string all;
    for (int code = 1; code < 128; ++code)
        all += static_cast<char>(code);
    for (const std::string& text :
         {all, std::string("%2523"), std::string("%%25%"), std::string("50% L=R"), std::string("\xC3\xAB%3D")}) {
        const std::string encoded = percent_encode_value(text);
        EXPECT_EQ(encoded.find_first_of("&=+"), std::string::npos) << text;
        EXPECT_EQ(percent_decode_value(encoded), text);
    }
}

TEST(PercentValue, EncodesWhatThePageEncodes)
{
    // The page's own table (WebPages2/js/defs.js, O.URL_CODES): both sides
    // must write the same characters as the same codes.
    std::ifstream in(ORVOLO_PAGES_DIR "/js/defs.js");
    std::stringstream text;
    text << in.rdbuf();
    const std::string js = text.str();
    const std::regex pair(R"(\['(%[0-9A-F]{2})', '(\\\\|[^'])'\])");
    std::size_t rows = 0;
    for (auto it = std::sregex_iterator(js.begin(), js.end(), pair); it != std::sregex_iterator(); ++it, ++rows) {
        const std::string code = (*it)[1];
        const std::string character = (*it)[2] == "\\\\" ? "\\" : std::string((*it)[2]);
        EXPECT_EQ(percent_encode_value(character), code);
        EXPECT_EQ(percent_decode_value(code), character);
    }
    EXPECT_EQ(rows, 24u);
}

TEST(NameBytes, Utf8IsKeptOtherBytesAreLatin1)
{
    EXPECT_EQ(utf8_or_latin1("Caf\xC3\xA9"), "Caf\xC3\xA9");
    EXPECT_EQ(utf8_or_latin1("Zo\xEB"), "Zo\xC3\xAB");
    EXPECT_EQ(utf8_or_latin1("A\xFF\xE2\x82"
                             "B"),
              latin1_to_utf8("A\xFF\xE2\x82"
                             "B"));
}
