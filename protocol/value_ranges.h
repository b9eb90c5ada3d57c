// The ranges of request values.  A value that a page control keeps within a
// documented range is brought into that range when it comes from elsewhere
// (a hand-made document, an old file); a value of a 16-bit field that has no
// documented range fails when its code does not fit the field.  Either way
// no value reaches the box as a wrapped code.
#pragma once

#include <string_view>

struct ValueRange {
    const char* key;  // request key (for a band: the band parameter)
    double low;
    double high;
};

// The range that a value of `key` is brought into, or nullptr when the key
// has none.
const ValueRange* clamped_range(std::string_view key);

// A delay display unit the program knows: 0 ms, 1 cm, 2 inch.
bool valid_delay_unit(long long unit);
