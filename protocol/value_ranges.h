// The documented ranges of request values (those the page's controls keep
// to).  The encoders send a value as it is given whenever its code fits its
// field; a value outside its documented range only earns a log line, so
// that whoever typed it sees what the box was told.  Codes that do not fit
// their field are refused where they are computed (request_items.h,
// bulk_load.cpp), never wrapped.
#pragma once

#include <string_view>

struct ValueRange {
    const char* key;  // request key (for a band: the band parameter)
    double low;
    double high;
};

// The documented range of `key`, or nullptr when the key has none.
const ValueRange* documented_range(std::string_view key);
