// A configuration document as the request strings the sequencer sends one
// after the other: each channel's keys in the order they stand (inputs with
// their input switch, bands value by value), then the whole-box commands
// (preset recall, store and rename, DSP reload).  Other whole-box keys
// (source, master, bass) are not sent this way.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

struct DocumentRequests {
    std::vector<std::string> requests;
    std::vector<std::string> log;  // the lines the conversion logs, in order
};

DocumentRequests document_requests(const ordered_json& doc);
