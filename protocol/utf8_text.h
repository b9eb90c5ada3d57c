// UTF-8 decoding with replacement characters, as names and versions from
// the box and characters of request values need it.
#pragma once

#include <string>
#include <string_view>

// Code points of `bytes`; every maximal invalid subsequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view text);
// The same text as valid UTF-8 (invalid subsequences replaced by U+FFFD).
std::string utf8_with_replacement(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Text that must be valid UTF-8 (a name in a bulk load): the bytes as they
// are when they are valid, otherwise each invalid sequence replaced by one
// U+FFFD, the three bytes of an encoded surrogate (ED A0 80) counting as one.
std::string valid_utf8(std::string_view bytes);
// Name bytes from the box as text: UTF-8 when they are valid UTF-8, else
// Latin-1 (one byte, one character), so that a name the encoder sent as one
// byte per character (codes up to 255) reads back as it was sent.
std::string utf8_or_latin1(std::string_view bytes);
// Bytes above 127 each replaced by U+FFFD, the rest kept.
std::string ascii_with_replacement(std::string_view bytes);
// White space as Python's str.isspace() sees it.
bool is_unicode_space(char32_t c);
