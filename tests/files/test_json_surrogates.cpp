// Half a surrogate pair escaped in a configuration file's string.
#include "json_surrogates.h"

#include <gtest/gtest.h>

using nlohmann::ordered_json;

TEST(JsonSurrogates, TextWithoutLoneHalvesIsLeftAlone)
{
    for (const char* text : {"", R"({"a":"b"})", R"({"a":"\ud83c\udfb5"})", R"({"a":"\\ud800"})", R"(["\u00e9"])",
                             R"([1, "\"\ud83c\udfb5"])", "\\ud800"})
        EXPECT_FALSE(mark_lone_surrogates(text)) << text;
}

TEST(JsonSurrogates, LoneHalvesBecomeBytesThatAreNotUtf8)
{
    const auto marked = mark_lone_surrogates(R"(["\ud800", "x\uDFFFy", "\udbff\ud83c\udfb5", "\ud800\ud800"])");
    ASSERT_TRUE(marked);
    ordered_json doc = ordered_json::parse(*marked);
    restore_lone_surrogates(doc);
    EXPECT_EQ(doc[0], "\xED\xA0\x80");
    EXPECT_EQ(doc[1], "x\xED\xBF\xBFy");
    EXPECT_EQ(doc[2], "\xED\xAF\xBF\xF0\x9F\x8E\xB5");
    EXPECT_EQ(doc[3], "\xED\xA0\x80\xED\xA0\x80");
}

TEST(JsonSurrogates, TextThatAlreadyHoldsMarkerCharactersIsLeftToFail)
{
    EXPECT_FALSE(mark_lone_surrogates("[\"\\ud800\", \"\xF3\xB0\x80\x80\"]"));
    EXPECT_FALSE(mark_lone_surrogates(R"(["\ud800", "\udb80\udc00"])"));
}
