#include "utf8_text.h"

namespace {

constexpr char32_t K_REPLACEMENT = 0xFFFD;

// Valid range of the second byte for a lead byte (Unicode table 3-7).
bool second_byte_ok(unsigned char lead, unsigned char b)
{
    if (lead == 0xE0)
        return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED)
        return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0)
        return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4)
        return b >= 0x80 && b <= 0x8F;
    return b >= 0x80 && b <= 0xBF;
}

int sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Decodes one sequence at `pos`; sets `used` to the bytes consumed.  A
// broken sequence consumes its valid prefix (at least one byte) and yields
// the replacement character.
char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& used)
{
    const auto lead = static_cast<unsigned char>(s[pos]);
    const int len = sequence_length(lead);
    used = 1;
    if (len == 1)
        return lead;
    if (len == 0)
        return K_REPLACEMENT;
    char32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int i = 1; i < len; ++i) {
        if (pos + i >= s.size())
            return K_REPLACEMENT;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const bool ok = (i == 1) ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
        if (!ok)
            return K_REPLACEMENT;
        cp = (cp << 6) | (b & 0x3F);
        used = i + 1;
    }
    return cp;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t used = 1;
        out.push_back(decode_one(bytes, pos, used));
        pos += used;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = K_REPLACEMENT;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string utf8_with_replacement(std::string_view bytes)
{
    return encode_utf8(decode_utf8(bytes));
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t used = 1;
        const char32_t c = decode_one(bytes, pos, used);
        if (c == K_REPLACEMENT && !(used == 3 && bytes.substr(pos, 3) == "\xEF\xBF\xBD"))
            return false;
        pos += used;
    }
    return true;
}

std::string valid_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t used = 1;
        const char32_t c = decode_one(bytes, pos, used);
        if (c == K_REPLACEMENT && used == 1 && pos + 2 < bytes.size() && bytes[pos] == '\xED' &&
            (static_cast<unsigned char>(bytes[pos + 1]) & 0xE0) == 0xA0 &&
            (static_cast<unsigned char>(bytes[pos + 2]) & 0xC0) == 0x80)
            used = 3;
        out.push_back(c);
        pos += used;
    }
    return encode_utf8(out);
}

std::string utf8_or_latin1(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::u32string out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out.push_back(static_cast<unsigned char>(b));
    return encode_utf8(out);
}

std::string ascii_with_replacement(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out.push_back(u > 127 ? K_REPLACEMENT : u);
    }
    return encode_utf8(out);
}

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}
