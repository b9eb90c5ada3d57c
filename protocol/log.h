// Time stamp for log lines: local "YYYY-MM-DD HH:MM:SS.ffffff".
#pragma once

#include <string>

std::string now_text();
