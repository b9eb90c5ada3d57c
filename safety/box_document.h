// The box's whole configuration as one document, in the form and key order
// of the page's save, from the documents a state read decoded.  What a
// backup, a slot or the "from" side of a preview holds.
#pragma once

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// global: the global reply's document (the mirror's latest_aa_data);
// channels: the channel and name replies' (latest_ab_data); bands: the band
// replies' (latest_acad_data); bass: the last bass reply's document (the
// mirror does not keep it).  Each may be empty.  Settings none of them holds
// are left out, as the page leaves out what the box has not reported;
// decibel, percent, Q and delay values are decimal numbers (-10.0).
ordered_json box_document(const ordered_json& global, const ordered_json& channels, const ordered_json& bands,
                          const ordered_json& bass);
