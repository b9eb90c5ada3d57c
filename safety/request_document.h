// Page requests as small configuration documents, for undo steps: the
// settings a request string changes (the step's next values) and the box's
// values of the same settings (its previous values, from the mirror).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// The settings that a request string sets, in the page's grammar
// (channel-2-band-3-gain=5.5, masterVol=-10.0, channel-1-chname=L%26R), as
// a document: channels and bands at their positions (channels before the
// named one hold only their id, bands before it null).  Items that set no
// setting of the box (meter polls, insrc, auto-EQ reads, presets, unknown
// keys) and values that are not numbers are left out.  Integer texts stay
// integers; names are percent-decoded.
ordered_json request_document(const std::string& request);

// A document of the same shape as `shape` holding, for each of its settings,
// the value `box` holds there (null where `box` has none).  Ids are kept.
ordered_json values_in(const ordered_json& box, const ordered_json& shape);
