#include "preset_names.h"

#include "atomic_file.h"
#include "config_file.h"

#include <QFile>

using nlohmann::ordered_json;

ordered_json default_preset_names()
{
    ordered_json names = ordered_json::object();
    for (int n = 1; n <= 6; ++n)
        names[std::to_string(n)] = std::to_string(n) + ".Preset";
    return names;
}

PresetNamesRead read_preset_names_file(const QString& path)
{
    PresetNamesRead r;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.error = file.errorString() + ": '" + path + "'";
        return r;
    }
    ConfigReadResult parsed = parse_config_bytes(file.readAll().toStdString());
    if (!parsed.ok()) {
        r.error = parsed.message;
        return r;
    }
    if (!parsed.document.is_object()) {
        r.error = QStringLiteral("the file does not hold a JSON object");
        return r;
    }
    const auto presets = parsed.document.find("presets");
    if (presets != parsed.document.end() && !presets->is_object()) {
        r.error = QStringLiteral("'presets' is not an object");
        return r;
    }
    r.presets = presets == parsed.document.end() ? ordered_json::object() : std::move(*presets);
    r.ok = true;
    return r;
}

namespace {

ordered_json file_object_for(const QString& path, const ordered_json& names)
{
    ordered_json root = ordered_json::object();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        ConfigReadResult parsed = parse_config_bytes(file.readAll().toStdString());
        if (parsed.ok() && parsed.document.is_object())
            root = std::move(parsed.document);
    }
    root["presets"] = names;
    return root;
}

}  // namespace

QString write_preset_names_file(const QString& path, const ordered_json& names)
{
    const std::string text =
        file_object_for(path, names).dump(4, ' ', false, ordered_json::error_handler_t::replace);
    return write_file_atomically(path, text);
}
