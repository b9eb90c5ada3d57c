// Turns the wizard's answers into a configuration document, and holds the
// output templates.  Plain data in, plain data out: no widgets here.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The answers for one output: a driver text and an input text, both taken
// from WizardTables::driver_types and WizardTables::input_options.
struct OutputAnswer {
    std::string driver;
    std::string input;
    bool operator==(const OutputAnswer& o) const { return driver == o.driver && input == o.input; }
};

// Every answer that generation reads.
struct WizardAnswers {
    std::vector<OutputAnswer> outputs;  // one per output channel, in output order
    bool crossovers = true;  // "apply crossovers automatically"
    bool bass_boost = false;  // "apply an automatic bass boost"
    int bass_boost_selection = 0;  // 1 to 4, or 0 when none is chosen
    std::string boost_output_type = "Subwoofer";
};

// Per-output answers of a template (Custom, 2-Way, 3-Way) for num_channels
// outputs.  Outputs the template does not name stay "None/Full_Range" with
// "Left (In1)"; the 3-Way template needs six outputs and otherwise names none.
std::vector<OutputAnswer> template_answers(int template_id, int num_channels);

// Builds the document {"context": {"channels": [...], five crossover flags}}
// and fills `details` (emptied first) with the human-readable filter lines.
nlohmann::ordered_json build_configuration(const WizardAnswers& answers, std::vector<std::string>& details);
