// Reading the published version file: its members in file order, as lines
// to show and as a map for the dialog and the download.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace fw {

struct VersionFile {
    enum Kind { Object, NotJson, NotObject };
    Kind kind = NotJson;
    QStringList lines;  // "{key}: {value}", in the order of the file
    QVariantMap members;  // every member, strings and numbers as such
};

VersionFile parse_version_file(const QString& content);

}  // namespace fw
