#include "frame_log.h"

#include <cerrno>
#include <cstring>

#include "wire.h"

namespace sim {

FrameLogFile::~FrameLogFile()
{
    if (file_)
        std::fclose(file_);
}

void FrameLogFile::open(const std::string& path)
{
    if (path == path_ && (file_ || path.empty()))
        return;
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    path_ = path;
    if (path.empty())
        return;
    file_ = std::fopen(path.c_str(), "a");
    if (!file_)
        sim_log("cannot open frame log " + path + ": " + std::strerror(errno));
}

void FrameLogFile::line(char direction, const uint8_t* data, size_t length)
{
    if (!file_)
        return;
    const std::string text = std::string(1, direction) + ' ' + hex_line(data, length) + '\n';
    std::fputs(text.c_str(), file_);
    std::fflush(file_);
}

}  // namespace sim
