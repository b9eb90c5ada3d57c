#include "atomic_file.h"

#include "utils.h"

QString write_file_atomically(const QString& path, const std::string& bytes, FileAccess access)
{
    return QString::fromStdString(write_file_durably(path_from_utf8(path.toStdString()), bytes, access));
}
