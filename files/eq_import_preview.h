// What the EQ import window shows of a configuration file: the channels the
// user can take bands from, and the bands as table rows.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct EqChannelChoice {
    std::string label;  // "Channel 1 - Left", or "Entry 3" without a numeric id
    nlohmann::ordered_json preview;  // the preview list: [ {id, band} ]
};

struct EqChannelChoices {
    std::vector<EqChannelChoice> choices;  // every channel entry whose bands can be taken, in file order
    int preselected = -1;  // the first entry with id 0, or -1 when there is none
};

// The channels of a configuration document.  Entries that are not objects,
// or whose band is neither a list nor null, are left out.  Throws
// std::invalid_argument when the document has not the shape of a
// configuration document, as eq_preview_from_document does.
EqChannelChoices eq_channel_choices(const nlohmann::ordered_json& doc);

// One table row per band: number (from 1), type by name, frequency, gain,
// Q, "On"/"Off".  A value that is missing shows as "-", one that is not a
// number as its JSON text.
std::vector<std::vector<std::string>> eq_band_rows(const nlohmann::ordered_json& bands);
