// Checking a configuration document read from a file before it is sent to
// the box.  No widgets: the question that follows is validation_dialog.h's.
#pragma once

#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>

struct ValidationResult {
    bool valid;  // no critical error
    std::vector<std::string> critical;  // stop the load
    std::vector<std::string> warnings;  // the user must confirm
    std::vector<std::string> notes;  // defaults that will be used
};

// Tests the shape and ranges of a whole parsed file.  Changes nothing, shows
// nothing, never throws on any JSON value.  Each list keeps its messages in
// the order the checks run.
ValidationResult validate_json_config(const nlohmann::ordered_json& root);

// The text of the "Validation Error" box that stops a load: the critical
// errors one per line between the fixed introduction and closing advice.
QString validation_error_text(const std::vector<std::string>& critical);
