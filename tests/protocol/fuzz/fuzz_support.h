// Shared set-up of the fuzz targets: quiet logs, a private user data
// directory, and a mirror that is reset now and then so that every state
// (empty and filled documents) is reached.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>

#include <unistd.h>

#include "mirror.h"
#include "parser.h"

namespace fuzz_support {

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

inline void setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static NullBuffer sink;
    std::cout.rdbuf(&sink);
    const auto dir = std::filesystem::temp_directory_path() / ("orvolo-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
}

inline void maybe_reset(unsigned selector)
{
    if (selector % 16 == 0) {
        mirror().reset_for_tests();
        clear_preset_name_cache_for_tests();
    }
}

}  // namespace fuzz_support
