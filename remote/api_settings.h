// The local API's remembered setting and its token, in the user data
// folder: `local-api.json` (on or off, the port, the volume limits of
// remote control, the origins a WebSocket may come from) and
// `local-api-token`, both private to the user.  The window program and
// `orvolo-cli api on|off|status` read and write the same two files; the
// window follows changes to them.  QtCore only (the token's randomness).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "volume_limits.h"

struct ApiSettings {
    static constexpr int K_DEFAULT_PORT = 47300;
    bool on = false;
    int port = K_DEFAULT_PORT;
    VolumeLimits limits;
    // Origin header values a WebSocket or request may carry; none by
    // default (clients that send no Origin, such as scripts, are let in).
    std::vector<std::string> allowed_origins;
};

constexpr const char* K_API_SETTINGS_FILE = "local-api.json";
constexpr const char* K_API_TOKEN_FILE = "local-api-token";

// `dir` empty: the user data folder.
std::filesystem::path api_folder(const std::filesystem::path& dir = {});
// The remembered setting; defaults when there is none or it cannot be read.
ApiSettings read_api_settings(const std::filesystem::path& dir = {});
// Empty on success, else why not.
std::string write_api_settings(const ApiSettings& settings, const std::filesystem::path& dir = {});
// The token clients send; made (256 random bits as hex) and stored when
// there is none.  Empty when it cannot be stored (`error` says why).
std::string api_token(const std::filesystem::path& dir = {}, std::string* error = nullptr);
// A new token, replacing the old one.
std::string new_api_token(const std::filesystem::path& dir = {}, std::string* error = nullptr);
// The address clients use: "http://127.0.0.1:PORT/api/v1".
std::string api_url(int port);
