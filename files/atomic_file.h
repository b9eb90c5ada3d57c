// Replacing a file without ever leaving it half written.
#pragma once

#include <string>

#include <QString>

#include "durable_file.h"

// Writes the bytes to a temporary file beside `path`, flushed to the disk,
// and renames it over `path` only when everything was written
// (write_file_durably).  Returns an empty text on success, else the reason;
// on failure any previous file is left as it was.
QString write_file_atomically(const QString& path, const std::string& bytes,
                              FileAccess access = FileAccess::Ordinary);
