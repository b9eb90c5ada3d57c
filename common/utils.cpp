#include "utils.h"

#include "durable_file.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// An environment variable as a path; empty when unset or empty.  Windows
// keeps the environment in UTF-16 and its narrow copy in the ANSI code page,
// which cannot hold every letter of a user name, so the wide one is read.
fs::path env_path(const wchar_t* wide_name, const char* name)
{
#ifdef _WIN32
    (void)name;
    const wchar_t* value = _wgetenv(wide_name);
#else
    (void)wide_name;
    const char* value = std::getenv(name);
#endif
    return (value && *value) ? fs::path(value) : fs::path();
}

fs::path home_dir()
{
#ifdef _WIN32
    fs::path home = env_path(L"USERPROFILE", "USERPROFILE");
#else
    fs::path home = env_path(L"HOME", "HOME");
#endif
    return home.empty() ? fs::path(".") : home;
}

}  // namespace

fs::path path_from_utf8(const std::string& text)
{
#if defined(__cpp_lib_char8_t)
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::u8path(text);
#endif
}

std::string utf8_from_path(const fs::path& path)
{
#if defined(__cpp_lib_char8_t)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.u8string();
#endif
}

std::string with_crlf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string get_user_data_dir()
{
    const fs::path appdata = env_path(L"APPDATA", "APPDATA");
    const fs::path dir = (appdata.empty() ? home_dir() : appdata) / "Orvolo";
    // Made private to the user: it holds backups and the box lock.
    std::error_code ec;
    if (!make_private_folders(dir, ec))
        throw fs::filesystem_error("cannot make the user data folder", dir, ec);
    return utf8_from_path(fs::absolute(dir));
}

std::string get_user_data_file(const std::string& name)
{
    return utf8_from_path(path_from_utf8(get_user_data_dir()) / path_from_utf8(name));
}
