#include "wire_values.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view t)
{
    while (!t.empty() && is_blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back()))
        t.remove_suffix(1);
    return t;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Scans a run of digits; returns how many.
std::size_t digit_run(std::string_view t, std::size_t pos)
{
    std::size_t n = 0;
    while (pos + n < t.size() && is_digit(t[pos + n]))
        ++n;
    return n;
}

// For an out-of-range conversion: does the number lie above the double
// range (true) or below it (false)?
bool magnitude_is_huge(std::string_view mantissa, long long exponent)
{
    long long lead = 0;  // decimal exponent of the first non-zero digit
    bool seen_point = false;
    long long int_digits = 0;
    long long zeros_after_point = 0;
    for (char c : mantissa) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        if (!seen_point) {
            if (c != '0' || int_digits > 0)
                ++int_digits;
        } else if (int_digits == 0) {
            if (c != '0')
                break;
            ++zeros_after_point;
        }
    }
    lead = int_digits > 0 ? int_digits - 1 : -(zeros_after_point + 1);
    return lead + exponent > 0;
}

}  // namespace

std::optional<long long> parse_integer_text(std::string_view text)
{
    std::string_view t = trim_blanks(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || digit_run(t, 0) != t.size())
        return std::nullopt;
    unsigned long long magnitude = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
    if (ec != std::errc() || ptr != t.data() + t.size())
        return std::nullopt;
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (magnitude > limit)
        return std::nullopt;
    if (negative)
        return magnitude == limit ? static_cast<long long>(-9223372036854775807LL - 1)
                                  : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

std::optional<double> parse_number_text(std::string_view text)
{
    std::string_view t = trim_blanks(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // Grammar check: digits [. digits] | . digits, then [e [sign] digits].
    std::size_t pos = digit_run(t, 0);
    std::size_t mantissa_digits = pos;
    if (pos < t.size() && t[pos] == '.') {
        const std::size_t frac = digit_run(t, pos + 1);
        mantissa_digits += frac;
        pos += 1 + frac;
    }
    if (mantissa_digits == 0)
        return std::nullopt;
    const std::string_view mantissa = t.substr(0, pos);
    long long exponent = 0;
    if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
        std::size_t p = pos + 1;
        bool exp_negative = false;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) {
            exp_negative = t[p] == '-';
            ++p;
        }
        const std::size_t n = digit_run(t, p);
        if (n == 0)
            return std::nullopt;
        for (std::size_t i = 0; i < n; ++i)
            exponent = exponent > 100000 ? exponent : exponent * 10 + (t[p + i] - '0');
        if (exp_negative)
            exponent = -exponent;
        pos = p + n;
    }
    if (pos != t.size())
        return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        value = magnitude_is_huge(mantissa, exponent) ? HUGE_VAL : 0.0;
    else if (ec != std::errc() || ptr != t.data() + t.size())
        return std::nullopt;
    return negative ? -value : value;
}

double round_decimals(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return value;
    double out = value;
    std::from_chars(buf, res.ptr, out);
    return out;
}

double round_half_even(double value)
{
    return std::nearbyint(value);
}

uint16_t low16_of(double value)
{
    double r = std::fmod(std::trunc(value), 65536.0);
    if (r < 0)
        r += 65536.0;
    return static_cast<uint16_t>(r);
}

uint32_t low32_of(double value)
{
    double r = std::fmod(std::trunc(value), 4294967296.0);
    if (r < 0)
        r += 4294967296.0;
    return static_cast<uint32_t>(r);
}
