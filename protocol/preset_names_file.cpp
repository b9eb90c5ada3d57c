#include "preset_names_file.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bounded_file.h"
#include "capped_log.h"
#include "document.h"
#include "durable_file.h"
#include "utils.h"

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

ordered_json empty_names()
{
    ordered_json doc = ordered_json::object();
    doc["presets"] = ordered_json::object();
    return doc;
}

}  // namespace

void write_text_file_atomically(const std::string& path_text, const std::string& text)
{
    const std::string error = write_file_durably(path_from_utf8(path_text), text, FileAccess::Private);
    if (!error.empty())
        throw std::runtime_error(error);
}

PresetNamesOnDisk read_preset_names_for_rewrite(const fs::path& path)
{
    PresetNamesOnDisk file;
    file.root = empty_names();
    const FileRead read = read_regular_file(path, K_PRESET_NAMES_MAX_BYTES);
    if (read.status == FileReadStatus::Missing)
        return file;
    file.size = read.bytes.size();
    if (!read.ok()) {
        file.state = PresetNamesOnDisk::State::Unusable;
        file.error = read.error;
        return file;
    }
    if (read.bytes.empty())  // nothing in it to keep
        return file;
    try {
        ordered_json doc = parse_json_bounded(read.bytes, K_PRESET_NAMES_MAX_BYTES);
        if (!doc.is_object())
            throw std::runtime_error("it does not hold a JSON object");
        file.root = std::move(doc);
        file.state = PresetNamesOnDisk::State::Usable;
    } catch (const std::exception& e) {
        file.state = PresetNamesOnDisk::State::Broken;
        file.bytes = read.bytes;
        file.error = "'" + utf8_from_path(path) + "': " + shortened(e.what());
    }
    return file;
}

namespace {

std::string copy_stamp(std::time_t when)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

std::string keep_broken_names_copy(const fs::path& path, const std::string& bytes, std::time_t when)
{
    const fs::path folder = path.parent_path();
    const std::string prefix = utf8_from_path(path.filename()) + ".broken-";
    std::vector<fs::path> copies;  // the copies kept before, of this file only
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_from_path(it->path().filename());
        std::error_code kind;
        if (name.rfind(prefix, 0) == 0 && name.find(".tmp") == std::string::npos &&
            it->symlink_status(kind).type() == fs::file_type::regular)
            copies.push_back(it->path());
    }
    const std::string stamp = copy_stamp(when);
    fs::path copy;
    for (int n = 1;; ++n) {
        if (n > 99)
            throw std::runtime_error("too many copies of the presets file in one second");
        copy = folder / path_from_utf8(prefix + stamp + (n == 1 ? std::string() : "-" + std::to_string(n)));
        std::error_code exists;
        if (!fs::exists(fs::symlink_status(copy, exists)))
            break;
    }
    write_text_file_atomically(utf8_from_path(copy), bytes);
    // Names sort by their time; the oldest go.
    std::sort(copies.begin(), copies.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    const std::size_t kept_before = K_BROKEN_NAMES_COPIES_KEPT - 1;
    for (std::size_t i = 0; copies.size() > kept_before && i < copies.size() - kept_before; ++i) {
        std::error_code ignored;
        fs::remove(copies[i], ignored);
    }
    return utf8_from_path(copy);
}

namespace {

std::string compact(const ordered_json& v)
{
    return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The file's layout: members one per line, indented by 4, the names of
// `presets` one per line below it; every other value is written on its own
// line in compact form, so a member from elsewhere never grows by being
// re-indented.
std::string names_file_layout(const ordered_json& root)
{
    if (root.empty())
        return "{}";
    std::string out = "{\n";
    std::size_t i = 0;
    for (const auto& [key, value] : root.items()) {
        out += "    " + compact(key) + ": ";
        if (key == "presets" && value.is_object() && !value.empty()) {
            out += "{\n";
            std::size_t j = 0;
            for (const auto& [n, text] : value.items())
                out += "        " + compact(n) + ": " + compact(text) + (++j < value.size() ? ",\n" : "\n");
            out += "    }";
        } else {
            out += compact(value);
        }
        out += ++i < root.size() ? ",\n" : "\n";
    }
    return out + "}";
}

}  // namespace

PresetNamesText preset_names_file_text(const ordered_json& root)
{
    std::string full = names_file_layout(root);
    if (full.size() <= K_PRESET_NAMES_MAX_BYTES)
        return {std::move(full), {}};
    // Too large to be read again: the names alone are kept.
    ordered_json names = empty_names();
    std::vector<std::string> others;
    for (const auto& [key, value] : root.items()) {
        if (key != "presets") {
            others.push_back(key);
        } else if (value.is_object()) {
            for (const auto& [n, text] : value.items()) {
                if (text.is_string())
                    names["presets"][n] = text;
                else
                    others.push_back("presets." + n);
            }
        }
    }
    return {names_file_layout(names), std::move(others)};
}

std::string dropped_members_line(const std::string& path, const std::vector<std::string>& dropped)
{
    std::string line = "Presets file '" + path + "': left out " + std::to_string(dropped.size()) +
        " member(s) that would make the file too large to read:";
    const std::size_t shown = std::min<std::size_t>(dropped.size(), 5);
    for (std::size_t i = 0; i < shown; ++i)
        line += (i ? ", '" : " '") + shortened(dropped[i], 40) + "'";
    if (dropped.size() > shown)
        line += " \xE2\x80\xA6 and " + std::to_string(dropped.size() - shown) + " more";
    return line;
}

void store_preset_name(int preset, const std::string& name)
{
    std::string path;
    PresetNamesOnDisk file;
    try {
        path = get_user_data_file("presetsnames.json");
        file = read_preset_names_for_rewrite(path_from_utf8(path));
    } catch (const std::exception& e) {  // no user data folder to write to
        std::cout << "Error writing presets file: " << e.what() << std::endl;
        return;
    }
    if (file.state == PresetNamesOnDisk::State::Unusable) {
        std::cout << "Error reading presets file: " << file.error << "; the file is left as it is" << std::endl;
        return;
    }
    if (file.state == PresetNamesOnDisk::State::Broken) {
        try {
            const std::string copy = keep_broken_names_copy(path_from_utf8(path), file.bytes);
            std::cout << "Error reading presets file: " << file.error << "; kept as '" << copy
                      << "', the file is written anew" << std::endl;
        } catch (const std::exception& e) {
            std::cout << "Error reading presets file: " << file.error << "; no copy of it could be kept ("
                      << shortened(e.what()) << "), so the file is left as it is" << std::endl;
            return;
        }
    }
    ordered_json& doc = file.root;
    if (!doc.contains("presets") || !doc["presets"].is_object())
        doc["presets"] = ordered_json::object();
    doc["presets"][std::to_string(preset)] = name;
    try {
        const PresetNamesText text = preset_names_file_text(doc);
        if (!text.dropped.empty())
            std::cout << dropped_members_line(path, text.dropped) << std::endl;
        write_text_file_atomically(path, text.text);
    } catch (const std::exception& e) {
        std::cout << "Error writing presets file: " << e.what() << std::endl;
    }
}
