#include "file_reading.h"

#include "utils.h"

std::filesystem::path native_path(const QString& path)
{
    return path_from_utf8(path.toStdString());
}

FileRead read_regular_file(const QString& path, std::size_t max_bytes)
{
    return read_regular_file(native_path(path), max_bytes);
}
