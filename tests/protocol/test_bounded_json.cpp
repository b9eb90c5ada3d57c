// JSON text from outside is parsed with a depth and a size limit.
#include "document.h"
#include "protocol_test_support.h"

namespace {

// `levels` containers around a 0.
std::string nested(int levels, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += "0";
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

}  // namespace

TEST(BoundedJson, KeepsOrderAndNumberKinds)
{
    const auto doc = parse_document(R"({"context":{"b":-10.0,"a":3,"channels":[{"id":0}]}})");
    EXPECT_EQ(doc.dump(), R"({"context":{"b":-10.0,"a":3,"channels":[{"id":0}]}})");
}

TEST(BoundedJson, TakesNestingUpToTheLimit)
{
    EXPECT_NO_THROW(parse_json_bounded(nested(K_JSON_MAX_DEPTH), K_FILE_MAX_BYTES));
    EXPECT_NO_THROW(parse_json_bounded(nested(3, "{\"a\":", "}"), K_FILE_MAX_BYTES, 3));
}

struct DeepCase {
    const char* name;
    std::string text;
};

class BoundedJsonRefuses : public ::testing::TestWithParam<DeepCase> { };

TEST_P(BoundedJsonRefuses, DeepNestingWithALimitError)
{
    try {
        parse_document(GetParam().text);
        FAIL() << "parsed";
    } catch (const JsonLimitError& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64 levels"), std::string::npos) << e.what();
    }
}

// The reproductions of the crashes: members nested 85,000 and 100,000 deep.
INSTANTIATE_TEST_SUITE_P(
    Rows, BoundedJsonRefuses,
    ::testing::Values(DeepCase{"OneAboveTheLimit", nested(K_JSON_MAX_DEPTH + 1)},
                      DeepCase{"ChannelMember85000Deep",
                               R"({"context":{"channels":[{"id":0,"band":)" + nested(85000) + "}]}}"},
                      DeepCase{"PresetLoad", R"({"context":{"presetLoad":)" + nested(100000, "{\"a\":", "}") + "}}"},
                      DeepCase{"UnclosedBrackets", std::string(200000, '[')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundedJson, RefusesTextAboveTheSizeLimit)
{
    const std::string big = "[" + std::string(K_DOCUMENT_MAX_BYTES, ' ') + "]";
    EXPECT_THROW(parse_document(big), JsonLimitError);
    EXPECT_NO_THROW(parse_json_bounded(big, K_FILE_MAX_BYTES));
}

// A text of many tiny values would make a document dozens of times its
// size: the number of values is bounded as well.
TEST(BoundedJson, RefusesMoreValuesThanTheLimit)
{
    auto list = [](std::size_t n) {
        std::string text = "[";
        for (std::size_t i = 0; i + 1 < n; ++i)
            text += "[],";
        return text + "0]";
    };
    // The outer list counts as one value.
    EXPECT_NO_THROW(parse_json_bounded(list(K_JSON_MAX_VALUES - 1), K_FILE_MAX_BYTES));
    try {
        parse_json_bounded(list(K_JSON_MAX_VALUES), K_FILE_MAX_BYTES);
        ADD_FAILURE() << "no limit error";
    } catch (const JsonLimitError& e) {
        EXPECT_NE(std::string(e.what()).find("values"), std::string::npos) << e.what();
    }
}

TEST(BoundedJson, TextThatIsNotJsonIsAParseError)
{
    EXPECT_THROW(parse_document("{\"a\":"), nlohmann::json::parse_error);
    EXPECT_THROW(parse_document(""), nlohmann::json::parse_error);
}

TEST(FileJsonText, IndentedUnlessThatTakesFourTimesTheRoom)
{
    const auto curve = parse_document(R"({"context":{"channels":[{"refCurve":[20.5,85.25,40.5,86.75]}]}})");
    EXPECT_EQ(file_json_text(curve, 2, K_FILE_MAX_BYTES), curve.dump(2));
    const auto deep = parse_document(nested(40, "[1,", "]"));
    EXPECT_EQ(file_json_text(deep, 2, K_FILE_MAX_BYTES), deep.dump());
    EXPECT_EQ(file_json_text(curve, 2, curve.dump().size() + 10), curve.dump());  // the indented text is too large
    EXPECT_THROW(file_json_text(curve, 2, 10), JsonLimitError);
}
