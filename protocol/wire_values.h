// Value texts of request strings and the number rules shared by the
// encoders and the decoder.  Locale independent throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Optional blanks, optional sign, decimal digits, optional blanks.  Nothing
// when the text is not of that form or does not fit 64 bits.
std::optional<long long> parse_integer_text(std::string_view text);

// Optional blanks, optional sign, digits with an optional point and
// fraction, an optional exponent, optional blanks.  Words such as nan or inf
// are not numbers; an exponent too large gives +/-infinity.
std::optional<double> parse_number_text(std::string_view text);

// The nearest value with `decimals` decimals of the exact double, ties to
// even (a correctly rounded decimal conversion read back).
double round_decimals(double value, int decimals);

// Nearest integer, ties to even.
double round_half_even(double value);

// Low 16 / 32 bits of the two's complement of the integer part of a finite
// value (exact for every double).
uint16_t low16_of(double value);
uint32_t low32_of(double value);
