// The control file: commands appended to it by another process steer the
// simulated box (see README.md).  Lines already in the file when it is first
// watched, and lines already read, are never run again.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

class ControlFile {
public:
    // Watches path from now on (no-op when it is already watched).
    void watch(const std::string& path);

    // Complete lines added since the last call.  Cheap when nothing changed:
    // one stat of the file.
    std::vector<std::string> new_lines();

private:
    std::mutex mutex_;
    std::string path_;
    off_t offset_ = 0;
    off_t last_size_ = -1;
    long long last_mtime_ns_ = -1;
};

}  // namespace sim
