// Settings of the simulated box taken from the environment (see README.md).
#pragma once

#include <string>

namespace sim {

struct EnvConfig {
    int model_id = 1;  // ORVOLO_SIM_MODEL
    std::string version = "V1.1.5";  // ORVOLO_SIM_VERSION
    int reset_code = 0xA5;  // ORVOLO_SIM_RESET_CODE
    bool param_replies = false;  // ORVOLO_SIM_PARAM_REPLY = none | echo
    int param_delay_ms = 0;  // ORVOLO_SIM_PARAM_DELAY_MS
    int reply_delay_ms = 0;  // ORVOLO_SIM_REPLY_DELAY_MS
    bool absent = false;  // ORVOLO_SIM_ABSENT = 1
    bool signal = true;  // ORVOLO_SIM_SIGNAL = music | silence
    std::string log_path;  // ORVOLO_SIM_LOG
    std::string control_path;  // ORVOLO_SIM_CONTROL
};

// Reads the variables; a value that makes no sense is logged and the
// default kept.
EnvConfig read_env_config();

// A whole number in [low, high], decimal or 0x hexadecimal; false otherwise.
bool parse_int(const std::string& text, int low, int high, int& out);

}  // namespace sim
