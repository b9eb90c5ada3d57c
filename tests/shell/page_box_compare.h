// The page's configuration document against the simulated box's state,
// and random configurations for files the soak loads.
#pragma once

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "box_state.h"

// One line per setting where the page and the box disagree.
std::vector<std::string> compare_page_with_box(const nlohmann::ordered_json& page, const sim::BoxState& box);

// A complete, valid configuration with random values.
nlohmann::ordered_json random_configuration(QRandomGenerator& rng);
