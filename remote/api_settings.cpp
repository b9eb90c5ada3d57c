#include "api_settings.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>

#include "bounded_file.h"
#include "document.h"
#include "durable_file.h"
#include "utils.h"

using nlohmann::ordered_json;

namespace {

constexpr std::size_t K_SETTINGS_MAX_BYTES = 64 * 1024;
constexpr std::size_t K_TOKEN_BYTES = 32;

bool token_ok(const std::string& t)
{
    return t.size() >= 32 && t.size() <= 128 &&
        std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string make_token(const std::filesystem::path& folder, std::string* error)
{
    std::string token;
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < K_TOKEN_BYTES; ++i) {
        const quint32 b = QRandomGenerator::system()->generate() & 0xff;
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    std::error_code ec;
    make_private_folders(folder, ec);
    const std::string problem = write_file_durably(folder / K_API_TOKEN_FILE, token + "\n", FileAccess::Private);
    if (!problem.empty()) {
        if (error)
            *error = problem;
        return {};
    }
    return token;
}

}  // namespace

std::filesystem::path api_folder(const std::filesystem::path& dir)
{
    if (!dir.empty())
        return dir;
    try {
        return path_from_utf8(get_user_data_dir());
    } catch (const std::exception&) {
        return {};
    }
}

ApiSettings read_api_settings(const std::filesystem::path& dir)
{
    ApiSettings s;
    const FileRead read = read_regular_file(api_folder(dir) / K_API_SETTINGS_FILE, K_SETTINGS_MAX_BYTES);
    if (!read.ok())
        return s;
    ordered_json j;
    try {
        j = parse_json_bounded(read.bytes, K_SETTINGS_MAX_BYTES, 8);
    } catch (const std::exception&) {
        return s;
    }
    if (!j.is_object())
        return s;
    if (const auto it = j.find("on"); it != j.end() && it->is_boolean())
        s.on = it->get<bool>();
    if (const auto it = j.find("port"); it != j.end() && it->is_number_integer()) {
        const long long p = it->get<long long>();
        if (p >= 1024 && p <= 65535)
            s.port = int(p);
    }
    if (const auto it = j.find("limits"); it != j.end())
        s.limits = limits_from_json(*it);
    if (const auto it = j.find("allowed_origins"); it != j.end() && it->is_array())
        for (const auto& o : *it)
            if (o.is_string() && !o.get<std::string>().empty() && s.allowed_origins.size() < 32)
                s.allowed_origins.push_back(o.get<std::string>());
    return s;
}

std::string write_api_settings(const ApiSettings& s, const std::filesystem::path& dir)
{
    const std::filesystem::path folder = api_folder(dir);
    if (folder.empty())
        return "the user data folder cannot be made";
    std::error_code ec;
    make_private_folders(folder, ec);
    const ordered_json j{
        {"on", s.on}, {"port", s.port}, {"limits", limits_json(s.limits)}, {"allowed_origins", s.allowed_origins}};
    return write_file_durably(folder / K_API_SETTINGS_FILE, j.dump(2) + "\n", FileAccess::Private);
}

std::string api_token(const std::filesystem::path& dir, std::string* error)
{
    const std::filesystem::path folder = api_folder(dir);
    const FileRead read = read_regular_file(folder / K_API_TOKEN_FILE, 1024);
    if (read.ok()) {
        std::string t = read.bytes;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
            t.pop_back();
        if (token_ok(t))
            return t;
    }
    return make_token(folder, error);
}

std::string new_api_token(const std::filesystem::path& dir, std::string* error)
{
    return make_token(api_folder(dir), error);
}

std::string api_url(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
}
