// Lenient reading of JSON values for the configuration check, and the way
// such values are written into its messages.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace value_reading {

using ordered_json = nlohmann::ordered_json;

// A number read from a value: JSON numbers, true/false (1/0) and texts that
// hold one decimal number with blanks around it.  Non-finite values (a text
// such as "1e999", a JSON number too large for a double) are not readable.
std::optional<double> read_number(const ordered_json& v);

// A whole number read from a value, kept as a double for range tests (exact
// for every value the ranges care about) and as its decimal text.
struct Whole {
    double value;
    std::string text;
};

// JSON whole numbers, JSON numbers with a fraction part (cut toward zero),
// true/false and texts that hold a whole decimal number with blanks around
// it.  A text holding 12.5 is not readable, nor is a non-finite number.
std::optional<Whole> read_whole(const ordered_json& v);

// True when the value is a JSON number or true/false numerically equal to 0
// or 1.  Texts never are.
bool is_zero_or_one(const ordered_json& v);

// Short name of a value's kind: int, float, bool, str, list, object, null.
std::string type_name(const ordered_json& v);

// A value as it was given: whole numbers without a point, other numbers in
// their shortest form with at least one decimal, text without quotes,
// true/false/null as in JSON, lists and objects as compact JSON (cut short
// when long or deeply nested).
std::string shown_as_given(const ordered_json& v);

// Shortest round-trip form of a double with at least one decimal (150.0,
// -3.5); exponent form below 1e-4 and from 1e16 on (1e-05, 1e+16); inf,
// -inf and nan for the non-finite values.
std::string number_text(double d);

// Length of the well-formed UTF-8 sequence at byte i, or 0 when the bytes
// there are not one (overlong forms and surrogates are not well-formed).
std::size_t utf8_sequence_length(const std::string& s, std::size_t i);
// Byte position of the first ill-formed sequence, if any.
std::optional<std::size_t> first_invalid_utf8(const std::string& s);
// The text with each ill-formed byte replaced by U+FFFD.
std::string with_valid_utf8(const std::string& s);

}  // namespace value_reading
