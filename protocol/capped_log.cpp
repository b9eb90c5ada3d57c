#include "capped_log.h"

#include <iostream>

std::string shortened(std::string_view text, std::size_t max_chars)
{
    if (text.size() <= max_chars)
        return std::string(text);
    std::size_t cut = max_chars;
    // Back off over continuation bytes so that a character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes)";
}

CappedLog::CappedLog(std::size_t max_lines, std::size_t max_chars) : max_lines_(max_lines), max_chars_(max_chars)
{ }

void CappedLog::add(std::string_view line)
{
    ++count_;
    if (kept_.size() < max_lines_)
        kept_.push_back(shortened(line, max_chars_));
}

std::vector<std::string> CappedLog::lines() const
{
    std::vector<std::string> out = kept_;
    if (count_ > kept_.size())
        out.push_back("\xE2\x80\xA6 and " + std::to_string(count_ - kept_.size()) + " more");
    return out;
}

void CappedLog::flush()
{
    for (const std::string& line : lines())
        std::cout << line << '\n';
    if (count_ > 0)
        std::cout.flush();
    kept_.clear();
    count_ = 0;
}
