#include "version_json.h"

#include <nlohmann/json.hpp>

#include "document.h"

namespace fw {
namespace {

using ordered_json = nlohmann::ordered_json;

QString text_of(const ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QVariant variant_of(const ordered_json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_unsigned())
        return QVariant::fromValue(value.get<qulonglong>());
    if (value.is_number_integer())
        return QVariant::fromValue(value.get<qlonglong>());
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_null())
        return QVariant();
    // Lists and objects are kept as their JSON text.
    return text_of(value);
}

}  // namespace

VersionFile parse_version_file(const QString& content)
{
    VersionFile file;
    // Within the limits of a document: its members are written out as text
    // below, which recurses once per level.
    ordered_json doc;
    try {
        doc = parse_document(content.toStdString());
    } catch (const std::exception&) {
        return file;
    }
    if (!doc.is_object()) {
        file.kind = VersionFile::NotObject;
        return file;
    }
    file.kind = VersionFile::Object;
    for (const auto& item : doc.items()) {
        const QString key = QString::fromStdString(item.key());
        file.lines << key + QStringLiteral(": ") + text_of(item.value());
        file.members.insert(key, variant_of(item.value()));
    }
    return file;
}

}  // namespace fw
