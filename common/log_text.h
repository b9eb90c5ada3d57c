// The program's log lines: one time stamp and one writer for every folder.
#pragma once

#include <string>
#include <string_view>

// Time stamp for log lines: local "YYYY-MM-DD HH:MM:SS.ffffff".
std::string now_text();

// Writes one line to standard output, whole even when several threads log
// at once, and flushes it.
void write_log_line(std::string_view line);
