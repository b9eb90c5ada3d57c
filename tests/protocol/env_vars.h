// Setting and clearing environment variables in tests, on every platform.
// Values are UTF-8; Windows gets them through its wide environment, so a
// name with letters outside the ANSI code page arrives whole.  On Windows an
// empty value removes the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

inline std::wstring wide_from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string utf8_from_wide(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

inline std::optional<std::string> get_env(const std::string& name)
{
    const wchar_t* value = _wgetenv(wide_from_utf8(name).c_str());
    if (!value)
        return std::nullopt;
    return utf8_from_wide(value);
}

inline void set_env(const std::string& name, const std::string& value)
{
    _wputenv_s(wide_from_utf8(name).c_str(), wide_from_utf8(value).c_str());
}

inline void unset_env(const std::string& name)
{
    _wputenv_s(wide_from_utf8(name).c_str(), L"");
}
#else
inline std::optional<std::string> get_env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

inline void set_env(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

inline void unset_env(const std::string& name)
{
    unsetenv(name.c_str());
}
#endif
