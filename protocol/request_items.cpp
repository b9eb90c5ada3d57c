#include "request_items.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "value_ranges.h"
#include "wire_values.h"

namespace {

// A number as log lines show it: the shortest form that reads back the
// same, without an exponent unless the number is huge or tiny.
std::string number_text(double v)
{
    char buf[64];
    const bool plain = v == 0 || (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e15);
    const auto res = plain ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                           : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::vector<std::string> cut(const std::string& text, char sep)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

RequestItem make_item(const std::string& text)
{
    RequestItem item;
    item.text = text;
    const std::size_t eq = text.find('=');
    item.key = text.substr(0, eq);
    if (eq != std::string::npos) {
        const std::size_t eq2 = text.find('=', eq + 1);
        item.value = text.substr(eq + 1, eq2 == std::string::npos ? std::string::npos : eq2 - eq - 1);
    }
    item.is_channel = item.key.find("channel") != std::string::npos;
    item.is_meter = text.find("inputMeter") != std::string::npos || text.find("outMeter") != std::string::npos;
    if (item.is_channel)
        item.parts = cut(item.key, '-');
    return item;
}

}  // namespace

std::vector<RequestItem> split_request(const std::string& request)
{
    std::vector<RequestItem> items;
    for (const std::string& text : cut(request, '&'))
        items.push_back(make_item(text));
    return items;
}

long long integer_value(const std::optional<std::string>& value, const std::string& what)
{
    if (!value)
        throw ItemError(what + " has no value");
    const auto v = parse_integer_text(*value);
    if (!v)
        throw ItemError(what + " is not an integer: '" + *value + "'");
    return *v;
}

double number_value(const std::optional<std::string>& value, const std::string& what)
{
    if (!value)
        throw ItemError(what + " has no value");
    const auto v = parse_number_text(*value);
    if (!v)
        throw ItemError(what + " is not a number: '" + *value + "'");
    if (!std::isfinite(*v))
        throw ItemError(what + " is not a finite number: '" + *value + "'");
    return *v;
}

uint8_t one_byte(long long value, const std::string& what)
{
    if (value < 0 || value > 255)
        throw ItemError(what + " " + std::to_string(value) + " does not fit one byte");
    return static_cast<uint8_t>(value);
}

long long code16(double code, const std::string& what)
{
    if (!std::isfinite(code))
        throw ItemError(what + " is out of range");
    const double whole = std::trunc(code);
    if (whole < 0 || whole > 65535)
        throw ItemError(what + ": code " + number_text(whole) + " does not fit 16 bits");
    return static_cast<long long>(whole);
}

void note_outside_range(const std::string& key, double value, const std::string& what, CappedLog& log)
{
    const ValueRange* range = documented_range(key);
    if (!range || (value >= range->low && value <= range->high))
        return;
    log.add(what + ": " + number_text(value) + " is outside the documented " + number_text(range->low) + " to " +
            number_text(range->high) + "; sent as given");
}

std::optional<int> small_integer(const std::string& text)
{
    const auto v = parse_integer_text(text);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}
