// Log lines of one request, one reply or one file, kept within bounds: a
// hostile input may fail ten thousand times, but it writes a few lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t K_LOG_MAX_LINES = 10;
constexpr std::size_t K_LOG_LINE_MAX_CHARS = 300;

// `text` cut to at most `max_chars` bytes (never inside a UTF-8 sequence),
// followed by "… (N bytes)" when it was cut.
std::string shortened(std::string_view text, std::size_t max_chars = K_LOG_LINE_MAX_CHARS);

// The first `max_lines` lines, each shortened; the others are only counted.
class CappedLog {
public:
    explicit CappedLog(std::size_t max_lines = K_LOG_MAX_LINES, std::size_t max_chars = K_LOG_LINE_MAX_CHARS);

    void add(std::string_view line);
    // Lines added so far, kept or not.
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The kept lines, then "… and K more" when K lines were left out.
    std::vector<std::string> lines() const;
    // Writes lines() to standard output and starts anew.
    void flush();

private:
    std::size_t max_lines_;
    std::size_t max_chars_;
    std::size_t count_ = 0;
    std::vector<std::string> kept_;
};
