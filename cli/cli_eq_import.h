// `out N eq import FILE`: the EQ bands of one output from this program's EQ
// file (a configuration document) or from a measurement program's filter
// list, read as the EQ import window reads them.  No box here: the runner
// previews and sends.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

struct EqImportPlan {
    std::string error;  // why nothing can be imported; empty when something can
    std::string kind;  // "filter list" or "configuration file"
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();  // the output's bands, from band 1
    int taken = 0;  // bands that carry settings
    std::vector<std::string> refused;  // "line 7, Filter 3 HS 6dB: reason"
    std::vector<std::string> notes;
    bool ok() const { return error.empty(); }
};

// Reads the bytes of FILE for output `output` (counted from 1).  A
// configuration file gives the bands of its channel with that output's id,
// or of its only channel with bands.
EqImportPlan plan_eq_import(const std::string& bytes, int output);

// The document that puts the bands onto output `output` of a box with
// `outputs` outputs (as the EQ import window emits it).
nlohmann::ordered_json eq_import_document(const EqImportPlan& plan, int output, int outputs);

// `box` (a configuration document) with the output's bands replaced, band by
// band (members a band does not name stay as the box has them).
nlohmann::ordered_json with_output_bands(nlohmann::ordered_json box, int output, const nlohmann::ordered_json& bands);

}  // namespace cli
