#include "env_config.h"

#include <cerrno>
#include <cstdlib>

#include "wire.h"

namespace sim {

namespace {

const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void read_int(const char* name, int low, int high, int& out)
{
    const char* v = env(name);
    if (v && !parse_int(v, low, high, out))
        sim_log(std::string(name) + "=" + v + " is not a number from " + std::to_string(low) + " to " +
                std::to_string(high) + "; using " + std::to_string(out));
}

}  // namespace

bool parse_int(const std::string& text, int low, int high, int& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    if (errno || *end != '\0' || v < low || v > high)
        return false;
    out = int(v);
    return true;
}

EnvConfig read_env_config()
{
    EnvConfig c;
    read_int("ORVOLO_SIM_MODEL", 0, 255, c.model_id);
    if (const char* v = env("ORVOLO_SIM_VERSION"))
        c.version = v;
    read_int("ORVOLO_SIM_RESET_CODE", 0, 255, c.reset_code);
    if (const char* v = env("ORVOLO_SIM_PARAM_REPLY")) {
        const std::string mode = v;
        if (mode == "echo" || mode == "none")
            c.param_replies = mode == "echo";
        else
            sim_log("ORVOLO_SIM_PARAM_REPLY=" + mode + " is neither none nor echo; using none");
    }
    read_int("ORVOLO_SIM_PARAM_DELAY_MS", 0, 60000, c.param_delay_ms);
    read_int("ORVOLO_SIM_REPLY_DELAY_MS", 0, 60000, c.reply_delay_ms);
    if (const char* v = env("ORVOLO_SIM_SIGNAL")) {
        const std::string mode = v;
        if (mode == "music" || mode == "silence")
            c.signal = mode == "music";
        else
            sim_log("ORVOLO_SIM_SIGNAL=" + mode + " is neither music nor silence; using music");
    }
    if (const char* v = env("ORVOLO_SIM_ABSENT"))
        c.absent = std::string(v) == "1";
    if (const char* v = env("ORVOLO_SIM_LOG"))
        c.log_path = v;
    if (const char* v = env("ORVOLO_SIM_CONTROL"))
        c.control_path = v;
    return c;
}

}  // namespace sim
