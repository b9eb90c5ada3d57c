// Configuration files written by other tools may hold a JSON escape of half
// a surrogate pair ("\ud800") in a channel name.  The JSON reader refuses
// such text outright; these two steps let it through so that the
// validation can warn about the name instead ("contains invalid UTF-8
// characters"), and the bulk load then sends a replacement character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The text with every \uD800-\uDFFF escape inside a string that is not one
// half of a pair replaced by the escape of a private marker character;
// nothing when the text holds no such escape (or already holds marker
// characters, in which case it is left to fail as before).  One pass.
std::optional<std::string> mark_lone_surrogates(std::string_view json_text);

// Replaces the marker characters in every string value of `doc` by the
// three bytes that would encode the surrogate itself (ED A0 80 for
// U+D800), which are not UTF-8 and which the validation reports as such.
void restore_lone_surrogates(nlohmann::ordered_json& doc);
