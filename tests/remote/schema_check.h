// A small checker of JSON values against the schemas of docs/openapi.json:
// type (one or a list), enum, required, properties, additionalProperties
// false, items, oneOf and local $ref.  Enough for the API's own document;
// anything else in a schema is ignored.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

class SchemaCheck {
public:
    explicit SchemaCheck(nlohmann::ordered_json document) : doc_(std::move(document)) { }
    // Empty when `value` fits the schema named `name` (components/schemas),
    // else the first misfit with its place ("/error/type: not one of ...").
    std::string check(const nlohmann::ordered_json& value, const std::string& name) const
    {
        return fits(value, nlohmann::ordered_json{{"$ref", "#/components/schemas/" + name}}, "");
    }

private:
    std::string fits(const nlohmann::ordered_json& v, const nlohmann::ordered_json& s, const std::string& at) const
    {
        using nlohmann::ordered_json;
        if (s.contains("$ref")) {
            const std::string ref = s["$ref"].get<std::string>();
            const std::string prefix = "#/components/schemas/";
            if (ref.rfind(prefix, 0) != 0 || !doc_["components"]["schemas"].contains(ref.substr(prefix.size())))
                return at + ": unknown $ref " + ref;
            return fits(v, doc_["components"]["schemas"][ref.substr(prefix.size())], at);
        }
        if (s.contains("oneOf")) {
            int matched = 0;
            std::string why;
            for (const auto& sub : s["oneOf"]) {
                const std::string w = fits(v, sub, at);
                if (w.empty())
                    ++matched;
                else if (why.empty())
                    why = w;
            }
            if (matched != 1)
                return at + ": fits " + std::to_string(matched) + " of oneOf (" + why + ")";
        }
        if (s.contains("enum")) {
            bool found = false;
            for (const auto& e : s["enum"])
                found = found || e == v;
            if (!found)
                return at + ": " + v.dump() + " is not one of " + s["enum"].dump();
        }
        if (s.contains("type")) {
            const ordered_json types = s["type"].is_array() ? s["type"] : ordered_json::array({s["type"]});
            bool ok = false;
            for (const auto& t : types) {
                const std::string n = t.get<std::string>();
                ok = ok || (n == "object" && v.is_object()) || (n == "array" && v.is_array()) ||
                    (n == "string" && v.is_string()) || (n == "boolean" && v.is_boolean()) ||
                    (n == "null" && v.is_null()) || (n == "number" && v.is_number()) ||
                    (n == "integer" &&
                     (v.is_number_integer() ||
                      (v.is_number_float() && v.get<double>() == std::floor(v.get<double>()))));
            }
            if (!ok)
                return at + ": " + v.dump().substr(0, 80) + " is not of type " + types.dump();
        }
        if (v.is_object()) {
            if (s.contains("required"))
                for (const auto& r : s["required"])
                    if (!v.contains(r.get<std::string>()))
                        return at + ": '" + r.get<std::string>() + "' is missing";
            const ordered_json props = s.value("properties", ordered_json::object());
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (props.contains(it.key())) {
                    const std::string w = fits(it.value(), props[it.key()], at + "/" + it.key());
                    if (!w.empty())
                        return w;
                } else if (s.contains("additionalProperties") && s["additionalProperties"] == false) {
                    return at + ": '" + it.key() + "' is not in the schema";
                }
            }
        }
        if (v.is_array() && s.contains("items"))
            for (std::size_t i = 0; i < v.size(); ++i) {
                const std::string w = fits(v[i], s["items"], at + "/" + std::to_string(i));
                if (!w.empty())
                    return w;
            }
        return {};
    }

    nlohmann::ordered_json doc_;
};
