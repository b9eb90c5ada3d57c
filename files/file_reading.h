// Files the user or the program names by a QString path, read through the
// protocol's bounded reader: only regular files under a size limit, never
// blocking on a FIFO or reading a device without end.
#pragma once

#include <cstddef>
#include <filesystem>

#include <QString>

#include "bounded_file.h"

// The path as the standard library takes it (wide on Windows, UTF-8 bytes
// elsewhere).
std::filesystem::path native_path(const QString& path);

FileRead read_regular_file(const QString& path, std::size_t max_bytes);
