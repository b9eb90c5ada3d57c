// The per-user data directory (%APPDATA%/Orvolo, or ~/Orvolo without APPDATA).
// Paths travel through the program as UTF-8 text; the two helpers below turn
// such text into a file system path and back, on every platform (a narrow
// std::filesystem::path is in the ANSI code page on Windows).
#pragma once

#include <filesystem>
#include <string>

// Creates the directory when missing; throws std::filesystem::filesystem_error
// when it cannot be made.
std::string get_user_data_dir();
std::string get_user_data_file(const std::string& name);

std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_from_path(const std::filesystem::path& path);

// The text with every line end written as CR LF, as the files this program
// writes have them on every platform.
std::string with_crlf(const std::string& text);
