// Log lines of one request or file: the first few, then a count.
#include "capped_log.h"
#include "protocol_test_support.h"

TEST(CappedLog, KeepsTheFirstLinesAndCountsTheRest)
{
    CappedLog log(3);
    for (int i = 0; i < 10000; ++i)
        log.add("Error: item " + std::to_string(i));
    EXPECT_EQ(log.count(), 10000u);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"Error: item 0", "Error: item 1", "Error: item 2", "\xE2\x80\xA6 and 9997 more"}));
}

TEST(CappedLog, WritesEverythingWhenWithinTheCap)
{
    CappedLog log(3);
    log.add("a");
    log.add("b");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"a", "b"}));
    testing::internal::CaptureStdout();
    log.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\n");
    EXPECT_TRUE(log.empty());
}

TEST(CappedLog, CutsLongLinesWithoutSplittingACharacter)
{
    CappedLog log(1, 5);
    log.add("abcd\xC3\xA9" + std::string(1000000, 'x'));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "abcd\xE2\x80\xA6 (1000006 bytes)");
}

TEST(Shortened, LeavesShortTextAlone)
{
    EXPECT_EQ(shortened("channel-0-Vol=1", 15), "channel-0-Vol=1");
    EXPECT_EQ(shortened("channel-0-Vol=1", 14), "channel-0-Vol=\xE2\x80\xA6 (15 bytes)");
}
