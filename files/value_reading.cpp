#include "value_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace value_reading {

namespace {

constexpr std::size_t K_SHOWN_MAX_LENGTH = 200;
constexpr int K_SHOWN_MAX_DEPTH = 8;

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t skip_digits(const std::string& s, std::size_t i)
{
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}

// [+-] digits [. digits] [e [+-] digits], or [+-] . digits [e ...]
bool is_decimal_number(const std::string& s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t int_start = i;
    i = skip_digits(s, i);
    bool digits = i > int_start;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac_start = ++i;
        i = skip_digits(s, i);
        digits = digits || i > frac_start;
    }
    if (!digits)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t exp_start = i;
        i = skip_digits(s, i);
        if (i == exp_start)
            return false;
    }
    return i == s.size();
}

// For a decimal number that from_chars found out of range: true when it is
// too large (overflow), false when it is too small (underflow).  from_chars
// gives up only far from 1, so the sign of the decimal exponent of the first
// non-zero digit tells the two apart.
bool is_too_large(const std::string& s)
{
    const std::size_t int_start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const std::size_t int_end = skip_digits(s, int_start);
    const std::size_t frac_start = (int_end < s.size() && s[int_end] == '.') ? int_end + 1 : int_end;
    const std::size_t frac_end = skip_digits(s, frac_start);

    long long lead = 0;
    std::size_t nz = int_start;
    while (nz < int_end && s[nz] == '0')
        ++nz;
    if (nz < int_end) {
        lead = static_cast<long long>(int_end - nz) - 1;
    } else {
        nz = frac_start;
        while (nz < frac_end && s[nz] == '0')
            ++nz;
        if (nz == frac_end)
            return false;  // zero
        lead = -static_cast<long long>(nz - frac_start + 1);
    }

    long long exponent = 0;
    std::size_t i = frac_end;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        for (; i < s.size() && is_digit(s[i]); ++i)
            exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent >= 0;
}

std::optional<double> text_to_double(const std::string& s)
{
    // from_chars takes no leading '+'.  It reads the same whatever the C
    // locale's decimal point is, as the file's numbers need.
    const std::size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
    double d = 0.0;
    const auto res = std::from_chars(s.data() + start, s.data() + s.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a usable number.
        if (is_too_large(s))
            return std::nullopt;
        return (!s.empty() && s[0] == '-') ? -0.0 : 0.0;
    }
    if (res.ec != std::errc() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<Whole> whole_from_text(const std::string& raw)
{
    const std::string s = trimmed(raw);
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (i == s.size() || skip_digits(s, i) != s.size())
        return std::nullopt;
    const std::size_t nonzero = s.find_first_not_of('0', i);
    if (nonzero == std::string::npos)
        return Whole{0.0, "0"};
    const std::string digits = s.substr(nonzero);
    const auto value = text_to_double(digits);
    if (!value)
        return std::nullopt;
    return Whole{negative ? -*value : *value, (negative ? "-" : "") + digits};
}

Whole whole_from_double(double d)
{
    double t = std::trunc(d);
    if (t == 0.0)
        t = 0.0;  // no "-0"
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.0f", t);
    return Whole{t, buf};
}

std::string json_string_text(const std::string& s)
{
    return ordered_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void write_short(const ordered_json& v, std::string& out, int depth);

void write_members(const ordered_json& v, std::string& out, int depth)
{
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (out.size() > K_SHOWN_MAX_LENGTH) {
            out += "...";
            return;
        }
        if (!first)
            out += ", ";
        first = false;
        if (v.is_object())
            out += json_string_text(it.key()) + ": ";
        write_short(*it, out, depth + 1);
    }
}

void write_short(const ordered_json& v, std::string& out, int depth)
{
    if (v.is_string()) {
        out += json_string_text(v.get_ref<const std::string&>());
        return;
    }
    if (!v.is_structured()) {
        out += shown_as_given(v);
        return;
    }
    const bool object = v.is_object();
    out += object ? "{" : "[";
    if (depth >= K_SHOWN_MAX_DEPTH && !v.empty())
        out += "...";
    else
        write_members(v, out, depth);
    out += object ? "}" : "]";
}

}  // namespace

std::optional<double> read_number(const ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string()) {
        const std::string s = trimmed(v.get_ref<const std::string&>());
        if (is_decimal_number(s))
            return text_to_double(s);
    }
    return std::nullopt;
}

std::optional<Whole> read_whole(const ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? Whole{1.0, "1"} : Whole{0.0, "0"};
    if (v.is_number_integer())
        return Whole{v.get<double>(), shown_as_given(v)};
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return whole_from_double(d);
    }
    if (v.is_string())
        return whole_from_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

bool is_zero_or_one(const ordered_json& v)
{
    if (v.is_boolean())
        return true;
    if (!v.is_number())
        return false;
    const double d = v.get<double>();
    return d == 0.0 || d == 1.0;
}

std::string type_name(const ordered_json& v)
{
    switch (v.type()) {
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
        return "int";
    case ordered_json::value_t::number_float:
        return "float";
    case ordered_json::value_t::boolean:
        return "bool";
    case ordered_json::value_t::string:
        return "str";
    case ordered_json::value_t::array:
        return "list";
    case ordered_json::value_t::object:
        return "object";
    case ordered_json::value_t::null:
        return "null";
    default:
        return "unknown";
    }
}

std::string shown_as_given(const ordered_json& v)
{
    switch (v.type()) {
    case ordered_json::value_t::number_integer:
        return std::to_string(v.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
        return std::to_string(v.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
        return number_text(v.get<double>());
    case ordered_json::value_t::boolean:
        return v.get<bool>() ? "true" : "false";
    case ordered_json::value_t::string:
        return with_valid_utf8(v.get_ref<const std::string&>());
    case ordered_json::value_t::null:
        return "null";
    default:
        break;
    }
    std::string out;
    write_short(v, out, 0);
    return out;
}

std::string number_text(double d)
{
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e_pos = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string mantissa = sci.substr(0, e_pos);
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits = mantissa;
    const auto dot = digits.find('.');
    if (dot != std::string::npos)
        digits.erase(dot, 1);
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + mantissa + exp_buf;
    }
    if (exponent < 0)
        return out + "0." + std::string(-exponent - 1, '0') + digits;
    const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len)
        return out + digits + std::string(int_len - digits.size(), '0') + ".0";
    return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::size_t utf8_sequence_length(const std::string& s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2;
    else if (b0 == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (b0 == 0xED) {
        len = 3;
        hi = 0x9F;
    }  // no surrogates
    else if (b0 >= 0xE1 && b0 <= 0xEF)
        len = 3;
    else if (b0 == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3)
        len = 4;
    else if (b0 == 0xF4) {
        len = 4;
        hi = 0x8F;
    } else
        return 0;
    if (i + len > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return len;
}

std::optional<std::size_t> first_invalid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0)
            return i;
        i += len;
    }
    return std::nullopt;
}

std::string with_valid_utf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // The three bytes of an encoded surrogate stand for one character.
            const bool surrogate = i + 2 < s.size() && s[i] == '\xED' &&
                (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
            i += surrogate ? 3 : 1;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace value_reading
