#include "utils.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path home_dir()
{
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return fs::path(home && *home ? home : ".");
}

}  // namespace

std::string get_user_data_dir()
{
    const char* appdata = std::getenv("APPDATA");
    fs::path base = (appdata && *appdata) ? fs::path(appdata) : home_dir();
    fs::path dir = base / "Orvolo";
    fs::create_directories(dir);
    return fs::absolute(dir).string();
}

std::string get_user_data_file(const std::string& name)
{
    return (fs::path(get_user_data_dir()) / name).string();
}
