// Numbers read from and written into configuration files: the same on every
// platform and under every locale (test_main runs this under a decimal comma
// as well).
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "value_reading.h"

using value_reading::ordered_json;

namespace {

struct TextCase {
    const char* text;
    std::optional<double> number;
};

}  // namespace

TEST(ValueReading, NumbersInTextsReadAlike)
{
    const TextCase cases[] = {
        {"1.5", 1.5},
        {" -12.25 ", -12.25},
        {"+3.75e2", 375.0},
        {".5", 0.5},
        {"1,5", std::nullopt},  // a comma is never a decimal point in a file
        {"1.5e-400", 0.0},  // too small: zero, not 1
        {"-2.5e-999", -0.0},
        {"0.000015e-320", 0.0},
        {"1e999", std::nullopt},  // too large: not a number
        {"0.0001e400", std::nullopt},
        {"123456789e-330", 123456789e-330},
    };
    for (const auto& c : cases) {
        const std::optional<double> got = value_reading::read_number(ordered_json(c.text));
        ASSERT_EQ(got.has_value(), c.number.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.number) << c.text;
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.number)) << c.text;
        }
    }
}

TEST(ValueReading, NumberTextHasAPointWhateverTheLocale)
{
    const std::pair<double, const char*> cases[] = {
        {150.0, "150.0"}, {-3.5, "-3.5"}, {0.1, "0.1"}, {1e-05, "1e-05"}, {1e16, "1e+16"}, {-10.0, "-10.0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value_reading::number_text(value), text);
}

TEST(ValueReading, WholeNumbersKeepTheirDigits)
{
    const auto big = value_reading::read_whole(ordered_json(1e20));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->text, "100000000000000000000");
    const auto cut = value_reading::read_whole(ordered_json(-12.9));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text, "-12");
    EXPECT_EQ(value_reading::shown_as_given(ordered_json::parse("[1.5,-2,3e-7]")), "[1.5, -2, 3e-07]");
}
