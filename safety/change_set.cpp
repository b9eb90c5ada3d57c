#include "change_set.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = path.find('/', from);
        parts.push_back(path.substr(from, cut - from));
        if (cut == std::string::npos)
            return parts;
        from = cut + 1;
    }
}

bool is_index(const std::string& s)
{
    return !s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void collect(const ordered_json& v, const std::string& path, std::vector<std::string>& out)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "id")
                continue;
            collect(it.value(), path.empty() ? it.key() : path + "/" + it.key(), out);
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i)
            collect(v[i], path + "/" + std::to_string(i), out);
    } else if (!path.empty() && !v.is_null()) {
        out.push_back(path);
    }
}

ordered_json document_of(const std::map<std::string, ordered_json>& values)
{
    ordered_json ctx = ordered_json::object();
    for (const auto& [path, value] : values)
        set_at_path(ctx, path, value);
    return ordered_json{{"context", std::move(ctx)}};
}

}  // namespace

ordered_json value_at_path(const ordered_json& context, const std::string& path)
{
    const ordered_json* at = &context;
    for (const std::string& part : split(path)) {
        if (at->is_object()) {
            const auto it = at->find(part);
            if (it == at->end())
                return nullptr;
            at = &*it;
        } else if (at->is_array() && is_index(part)) {
            const std::size_t i = std::size_t(std::atoi(part.c_str()));
            if (i >= at->size())
                return nullptr;
            at = &(*at)[i];
        } else {
            return nullptr;
        }
    }
    return *at;
}

void set_at_path(ordered_json& context, const std::string& path, const ordered_json& value)
{
    const std::vector<std::string> parts = split(path);
    ordered_json* at = &context;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        const bool last = k + 1 == parts.size();
        const bool next_is_index = !last && is_index(parts[k + 1]);
        if (at->is_array() && is_index(part)) {
            const std::size_t i = std::size_t(std::atoi(part.c_str()));
            // Channels carry their id, so that a channel list read on its own
            // still says which channel each entry is.
            const bool channel_list = k == 1 && parts[0] == "channels";
            while (at->size() <= i) {
                ordered_json place = ordered_json::object();
                if (channel_list)
                    place["id"] = int(at->size());
                at->push_back(std::move(place));
            }
            at = &(*at)[i];
        } else {
            if (!at->is_object())
                *at = ordered_json::object();
            at = &(*at)[part];
        }
        if (last) {
            *at = value;
        } else if (next_is_index && !at->is_array()) {
            *at = ordered_json::array();
        } else if (!next_is_index && !at->is_object()) {
            *at = ordered_json::object();
        }
    }
}

std::vector<std::string> leaf_paths(const ordered_json& context)
{
    std::vector<std::string> out;
    collect(context, std::string(), out);
    return out;
}

void ChangeSet::note(const std::string& path, const ordered_json& before, const ordered_json& after)
{
    const auto it = changes_.find(path);
    if (it == changes_.end())
        changes_.emplace(path, Values{before, after});
    else
        it->second.after = after;
}

void ChangeSet::merge(const ChangeSet& later)
{
    for (const auto& [path, v] : later.changes_)
        note(path, v.before, v.after);
}

std::vector<std::string> ChangeSet::paths() const
{
    std::vector<std::string> out;
    for (const auto& [path, v] : changes_)
        if (v.before != v.after)
            out.push_back(path);
    return out;
}

bool ChangeSet::empty() const
{
    return paths().empty();
}

ordered_json ChangeSet::previous() const
{
    std::map<std::string, ordered_json> values;
    for (const auto& [path, v] : changes_)
        if (v.before != v.after && !v.before.is_null())
            values[path] = v.before;
    return document_of(values);
}

ordered_json ChangeSet::next() const
{
    std::map<std::string, ordered_json> values;
    for (const auto& [path, v] : changes_)
        if (v.before != v.after && !v.before.is_null())
            values[path] = v.after;
    return document_of(values);
}
