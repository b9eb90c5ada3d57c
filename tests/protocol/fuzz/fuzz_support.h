// Shared set-up of the fuzz targets: quiet logs, a private user data
// directory in memory (every preset name reply rewrites presetsnames.json
// there), and a mirror that is reset now and then so that every state
// (empty and filled documents, no names file and a full one) is reached.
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

// A folder on tmpfs where there is one: writing through the disk's file
// system costs more than the decoding under test.
inline std::filesystem::path private_dir()
{
    const std::string name = "orvolo-fuzz-" + std::to_string(getpid());
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return std::filesystem::path("/dev/shm") / name;
    return std::filesystem::temp_directory_path() / name;
}

inline void setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static NullBuffer sink;
    std::cout.rdbuf(&sink);
    static const std::filesystem::path dir = private_dir();
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
}

inline void maybe_reset(unsigned selector)
{
    if (selector % 16 == 0) {
        mirror().reset_for_tests();
        clear_preset_name_cache_for_tests();
        // The names file starts anew as well, so that it stays small.
        std::error_code ignored;
        std::filesystem::remove(std::getenv("APPDATA") + std::string("/Orvolo/presetsnames.json"), ignored);
    }
}

}  // namespace fuzz_support
