#include "preset_names_file.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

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

ordered_json read_names_file()
{
    try {
        const fs::path path = path_from_utf8(get_user_data_file("presetsnames.json"));
        if (!fs::exists(path))
            return empty_names();
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + utf8_from_path(path));
        std::ostringstream text;
        text << in.rdbuf();
        ordered_json doc = ordered_json::parse(text.str());
        if (!doc.is_object())
            throw std::runtime_error("the file does not hold a JSON object");
        return doc;
    } catch (const std::exception& e) {
        std::cout << "Error reading presets file: " << e.what() << std::endl;
        return empty_names();
    }
}

std::string temp_suffix()
{
    std::random_device rd;
    std::ostringstream s;
    s << ".tmp" << std::hex << rd();
    return s.str();
}

}  // namespace

void write_text_file_atomically(const std::string& path_text, const std::string& text)
{
    const fs::path path = path_from_utf8(path_text);
    fs::path temp = path;
    temp += path_from_utf8(temp_suffix());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot create " + utf8_from_path(temp));
        out << text;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error("cannot write " + utf8_from_path(temp));
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot replace file", path, ec);
    }
}

void store_preset_name(int preset, const std::string& name)
{
    ordered_json doc = read_names_file();
    if (!doc.contains("presets") || !doc["presets"].is_object())
        doc["presets"] = ordered_json::object();
    doc["presets"][std::to_string(preset)] = name;
    try {
        const std::string text = doc.dump(4, ' ', false, ordered_json::error_handler_t::replace);
        write_text_file_atomically(get_user_data_file("presetsnames.json"), text);
    } catch (const std::exception& e) {
        std::cout << "Error writing presets file: " << e.what() << std::endl;
    }
}
