// The EQ import's view of a configuration document: which channel's bands
// it brings (no windows; the command line can use it too).
#pragma once

#include <nlohmann/json.hpp>

// The preview list of a configuration document: [] when no channel has id 0,
// otherwise one object with that channel's `id` and `band` (a missing band
// counts as an empty list; a member whose value is null is left out).
// Throws std::invalid_argument with a reason when the document does not have
// the shape of a configuration document (root, context or a channel entry
// not an object, channels not a list, band neither a list nor null).
nlohmann::ordered_json eq_preview_from_document(const nlohmann::ordered_json& doc);

// The preview object of one channel entry: its `id` and `band`, as above.
// Throws std::invalid_argument when band is neither a list nor null.
nlohmann::ordered_json eq_preview_object(const nlohmann::ordered_json& channel);
