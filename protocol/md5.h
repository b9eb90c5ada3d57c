// MD5 digest as 32 lower-case hexadecimal digits (used for short cache keys,
// not for security).
#pragma once

#include <string>
#include <string_view>

std::string md5_hex(std::string_view data);
