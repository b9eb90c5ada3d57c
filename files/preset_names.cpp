#include "preset_names.h"

#include "atomic_file.h"
#include "capped_log.h"
#include "config_file.h"
#include "file_reading.h"
#include "preset_names_file.h"

#include <iostream>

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
    const FileRead read = read_regular_file(path, K_PRESET_NAMES_MAX_BYTES);
    if (!read.ok()) {
        r.error = QString::fromStdString(read.error);
        return r;
    }
    ConfigReadResult parsed = parse_config_bytes(read.bytes);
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

QString write_preset_names_file(const QString& path, const ordered_json& names)
{
    PresetNamesOnDisk file = read_preset_names_for_rewrite(native_path(path));
    if (file.state == PresetNamesOnDisk::State::Unusable)
        return QString::fromStdString(file.error) + QStringLiteral("; the file was left as it is");
    if (file.state == PresetNamesOnDisk::State::Broken) {
        try {
            const std::string copy = keep_broken_names_copy(native_path(path), file.bytes);
            std::cout << "Presets file " << file.error << "; kept as '" << copy << "', the file is written anew"
                      << std::endl;
        } catch (const std::exception& e) {
            return QString::fromStdString(file.error) + QStringLiteral("; no copy of it could be kept (") +
                QString::fromStdString(shortened(e.what())) + QStringLiteral("), so the file was left as it is");
        }
    }
    file.root["presets"] = names;
    const PresetNamesText text = preset_names_file_text(file.root);
    if (!text.dropped.empty())
        std::cout << dropped_members_line(path.toStdString(), text.dropped) << std::endl;
    return write_file_atomically(path, text.text, FileAccess::Private);
}
