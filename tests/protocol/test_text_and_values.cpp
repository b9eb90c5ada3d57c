// Value texts, number rules, UTF-8 handling, percent decoding, JSON text.
#include "document.h"
#include "log_text.h"
#include "md5.h"
#include "parser_html.h"
#include "protocol_test_support.h"
#include "utf8_text.h"
#include "wire_values.h"

class UrlDecode : public ::testing::TestWithParam<std::pair<std::string, std::string>> { };

TEST_P(UrlDecode, ReplacesOnlyTheTableCodesInTableOrder)
{
    EXPECT_EQ(url_decode(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlDecode,
                         ::testing::Values(std::make_pair("", ""), std::make_pair("plain", "plain"),
                                           std::make_pair("%7B%7D%22%3A%2C%5B%5D%20%2F%3F%3D%26", "{}\":,[] /?=&"),
                                           std::make_pair("%25%23%2B%24%40%3B%3C%3E%5C%5E%60%7C", "%#+$@;<>\\^`|"),
                                           std::make_pair("%2523", "#"),  // %25 first gives %23, decoded later
                                           std::make_pair("%2520", "%20"),  // %20 was done before %25
                                           std::make_pair("%7b%2c", "%7b%2c"),  // lower-case codes stay
                                           std::make_pair("%41%0A%", "%41%0A%"),  // codes outside the table stay
                                           std::make_pair("Left%20Tweeter", "Left Tweeter"),
                                           std::make_pair("%7B%22context%22%3A%7B%7D%7D", "{\"context\":{}}")));

TEST(ValueText, IntegersPlainDecimalsShortestWithAPointTextUnescaped)
{
    const auto doc =
        ordered_json::parse(R"([3, -10.0, 0.30000000000000004, 5.5, "Left \"x\" é", -0.0, 1e300, 12345678901])");
    EXPECT_EQ(value_text(doc[0]), "3");
    EXPECT_EQ(value_text(doc[1]), "-10.0");
    EXPECT_EQ(value_text(doc[2]), "0.30000000000000004");
    EXPECT_EQ(value_text(doc[3]), "5.5");
    EXPECT_EQ(value_text(doc[4]), "Left \"x\" é");
    EXPECT_EQ(value_text(doc[5]), "-0.0");
    EXPECT_EQ(value_text(doc[6]), "1e+300");
    EXPECT_EQ(value_text(doc[7]), "12345678901");
    EXPECT_EQ(value_text(ordered_json(3 * 0.1)), "0.30000000000000004");
}

TEST(DocumentText, EscapesNonAsciiUnlessAskedAndNeverThrowsOnBadUtf8)
{
    ordered_json doc = make_document();
    doc["context"]["chname"] = "é\xF0\x9F\x8E\xB5";
    EXPECT_EQ(document_text(doc), R"({"context":{"version":"0.01","chname":"\u00e9\ud83c\udfb5"}})");
    EXPECT_EQ(document_text(doc, false), "{\"context\":{\"version\":\"0.01\",\"chname\":\"é\xF0\x9F\x8E\xB5\"}}");
    doc["context"]["chname"] = "A\xFF";
    EXPECT_EQ(document_text(doc), R"({"context":{"version":"0.01","chname":"A\ufffd"}})");
    EXPECT_EQ(document_text(make_document_with_channels(2)), R"({"context":{"version":"0.01","channels":[{},{}]}})");
}

TEST(Numbers, IntegerTexts)
{
    EXPECT_EQ(parse_integer_text("12"), 12);
    EXPECT_EQ(parse_integer_text(" -7 "), -7);
    EXPECT_EQ(parse_integer_text("+3"), 3);
    EXPECT_EQ(parse_integer_text("9223372036854775807"), 9223372036854775807LL);
    EXPECT_EQ(parse_integer_text("-9223372036854775808"), std::numeric_limits<long long>::min());
    for (const char* bad : {"", " ", "1.0", "1e3", "0x10", "- 1", "1 2", "9223372036854775808", "abc", "+", "1_0"})
        EXPECT_FALSE(parse_integer_text(bad)) << bad;
}

TEST(Numbers, NumberTexts)
{
    EXPECT_EQ(parse_number_text("-12.5"), -12.5);
    EXPECT_EQ(parse_number_text(" .5 "), 0.5);
    EXPECT_EQ(parse_number_text("5."), 5.0);
    EXPECT_EQ(parse_number_text("1e3"), 1000.0);
    EXPECT_EQ(parse_number_text("+2.5E-1"), 0.25);
    EXPECT_EQ(parse_number_text("1e999"), HUGE_VAL);
    EXPECT_EQ(parse_number_text("-1e999"), -HUGE_VAL);
    EXPECT_EQ(parse_number_text("1e-999"), 0.0);
    EXPECT_EQ(parse_number_text("0.000001e-320"), 0.0);
    EXPECT_EQ(parse_number_text("1e99999999999999999999"), HUGE_VAL);
    for (const char* bad : {"", ".", "e5", "1e", "1e+", "nan", "inf", "-inf", "1,5", "0x1p3", "1..2", "--1"})
        EXPECT_FALSE(parse_number_text(bad)) << bad;
}

TEST(Numbers, RoundingToDecimalsIsTiesToEvenOnTheExactDouble)
{
    EXPECT_EQ(round_decimals(0.35, 1), 0.3);  // 0.35 is stored a little below
    EXPECT_EQ(round_decimals(0.45, 1), 0.5);  // 0.45 is stored a little above
    EXPECT_EQ(round_decimals(-12.25, 1), -12.2);  // exact tie
    EXPECT_EQ(round_decimals(0.0625, 3), 0.062);  // exact tie
    EXPECT_EQ(round_decimals(2.675, 2), 2.67);
    EXPECT_EQ(round_decimals(135.03937007874015, 3), 135.039);
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
}

TEST(Numbers, LowBitsOfTwosComplement)
{
    EXPECT_EQ(low16_of(-50), 0xFFCE);
    EXPECT_EQ(low16_of(70000.9), 70000 - 65536);
    EXPECT_EQ(low16_of(-1e300), 0);
    EXPECT_EQ(low32_of(-1), 0xFFFFFFFFu);
    EXPECT_EQ(low32_of(4294967296.0 + 5), 5u);
}

TEST(Utf8, MaximalInvalidSubsequencesBecomeOneReplacementEach)
{
    EXPECT_EQ(utf8_with_replacement("ok"), "ok");
    EXPECT_EQ(utf8_with_replacement("\xE2\x82"), "\xEF\xBF\xBD");  // cut sequence
    EXPECT_EQ(utf8_with_replacement("\xE2\x82"
                                    "A"),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(utf8_with_replacement("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(utf8_with_replacement("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(utf8_with_replacement("\xF4\x90\x80\x80"),  // above U+10FFFF
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_with_replacement("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5");
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD é"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_EQ(ascii_with_replacement("a\xC3\xA9"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LogPrefix, NowTextIsLocalDateAndTimeWithMicroseconds)
{
    const std::string now = now_text();
    ASSERT_EQ(now.size(), 26u) << now;
    for (std::size_t i : {4u, 7u})
        EXPECT_EQ(now[i], '-');
    EXPECT_EQ(now[10], ' ');
    EXPECT_EQ(now[13], ':');
    EXPECT_EQ(now[16], ':');
    EXPECT_EQ(now[19], '.');
}

TEST(Digest, Md5MatchesTheReferenceVectors)
{
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}
