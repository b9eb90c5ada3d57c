// The optional log file of every frame that crosses the simulated wire:
// one line per frame, "W " or "R " and the bytes in hex, flushed at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

class FrameLogFile {
public:
    FrameLogFile() = default;
    FrameLogFile(const FrameLogFile&) = delete;
    FrameLogFile& operator=(const FrameLogFile&) = delete;
    ~FrameLogFile();

    // Appends to path from now on; an empty path switches the log off.
    void open(const std::string& path);
    void line(char direction, const uint8_t* data, size_t length);

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace sim
