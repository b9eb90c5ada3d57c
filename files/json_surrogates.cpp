#include "json_surrogates.h"

#include <cstdio>
#include <vector>

namespace {

// Markers: U+F0000 + (surrogate - 0xD800), in a private use plane; in UTF-8
// F3 B0 80 80 to F3 B0 9F BF, as escapes \uDB80\uDC00 to \uDB81\uDFFF.
constexpr char32_t K_MARKER_BASE = 0xF0000;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code of a \uXXXX escape at `pos` (the backslash), or -1.
long escape_at(std::string_view t, std::size_t pos)
{
    if (pos + 6 > t.size() || t[pos] != '\\' || t[pos + 1] != 'u')
        return -1;
    long v = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int h = hex_value(t[i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

bool is_high(long v)
{
    return v >= 0xD800 && v <= 0xDBFF;
}
bool is_low(long v)
{
    return v >= 0xDC00 && v <= 0xDFFF;
}

std::string marker_escape(long surrogate)
{
    const char32_t cp = K_MARKER_BASE + char32_t(surrogate - 0xD800);
    const unsigned high = 0xD800 + ((cp - 0x10000) >> 10);
    const unsigned low = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04X\\u%04X", high, low);
    return buf;
}

// Does the text already hold a marker character, raw or escaped?
bool holds_markers(std::string_view t)
{
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        const auto b = static_cast<unsigned char>(t[i + 2]);
        if (t[i] == '\xF3' && t[i + 1] == '\xB0' && b >= 0x80 && b <= 0x9F)
            return true;
        if (t[i] == '\\') {
            const long v = escape_at(t, i);
            if (v == 0xDB80 || v == 0xDB81)
                return true;
        }
    }
    return false;
}

void restore_in(std::string& s)
{
    std::string out;
    bool changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b2 = i + 3 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        if (i + 3 < s.size() && s[i] == '\xF3' && s[i + 1] == '\xB0' && b2 >= 0x80 && b2 <= 0x9F) {
            const char32_t offset = ((b2 & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3F);
            const char32_t surrogate = 0xD800 + offset;
            if (!changed)
                out.assign(s, 0, i);
            changed = true;
            out += static_cast<char>(0xE0 | (surrogate >> 12));
            out += static_cast<char>(0x80 | ((surrogate >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (surrogate & 0x3F));
            i += 3;
        } else if (changed) {
            out += s[i];
        }
    }
    if (changed)
        s = std::move(out);
}

}  // namespace

std::optional<std::string> mark_lone_surrogates(std::string_view t)
{
    std::string out;
    bool found = false;
    bool in_string = false;
    std::size_t copied = 0;  // t[0, copied) is in `out` or unchanged
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
        } else if (c == '\\') {
            const long v = escape_at(t, i);
            if (v < 0) {
                ++i;  // some other escape: skip the escaped character
                continue;
            }
            if (is_high(v) && is_low(escape_at(t, i + 6))) {
                i += 11;  // a pair
                continue;
            }
            if (is_high(v) || is_low(v)) {
                out.append(t.substr(copied, i - copied));
                out += marker_escape(v);
                copied = i + 6;
                found = true;
            }
            i += 5;
        }
    }
    if (!found || holds_markers(t))
        return std::nullopt;
    out.append(t.substr(copied));
    return out;
}

void restore_lone_surrogates(nlohmann::ordered_json& doc)
{
    // Iterative: a document's depth is bounded when parsed, but a loop is
    // as short as a recursion.
    std::vector<nlohmann::ordered_json*> pending{&doc};
    while (!pending.empty()) {
        nlohmann::ordered_json* v = pending.back();
        pending.pop_back();
        if (v->is_string())
            restore_in(v->get_ref<std::string&>());
        else if (v->is_structured())
            for (auto& child : *v)
                pending.push_back(&child);
    }
}
