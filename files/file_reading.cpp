#include "file_reading.h"

std::filesystem::path native_path(const QString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::u8path(path.toStdString());
#endif
}

FileRead read_regular_file(const QString& path, std::size_t max_bytes)
{
    return read_regular_file(native_path(path), max_bytes);
}
