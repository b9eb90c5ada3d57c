// The per-user data directory (%APPDATA%/Orvolo, or ~/Orvolo without APPDATA).
#pragma once

#include <string>

// Creates the directory when missing; throws std::filesystem::filesystem_error
// when it cannot be made.
std::string get_user_data_dir();
std::string get_user_data_file(const std::string& name);
