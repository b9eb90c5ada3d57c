// Replacing a file without ever leaving it half written.
#pragma once

#include <string>

#include <QString>

// Writes the bytes to a temporary file beside `path` and renames it over
// `path` only when everything was written.  Returns an empty text on success,
// else the reason; on failure any previous file is left as it was.
QString write_file_atomically(const QString& path, const std::string& bytes);
