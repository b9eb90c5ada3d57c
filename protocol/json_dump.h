// JSON text written under a limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The text dump(indent, ' ', ensure_ascii, replace) gives, built only while
// it stays within `max_bytes`: nothing when it would be longer, found out
// without ever holding more than `max_bytes` of it (a small document nested
// deep can take hundreds of times its size once indented).
std::optional<std::string> dump_within(const nlohmann::ordered_json& doc, int indent, bool ensure_ascii,
                                       std::size_t max_bytes);
