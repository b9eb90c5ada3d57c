// Log lines of the firmware update: plain lines on standard output, most of
// them behind the local date and time.
#pragma once

#include <QString>

namespace fw {

// Local date and time as "yyyy-MM-dd HH:mm:ss.uuuuuu".
QString now_text();

// Writes "{now}: {text}" as one line.
void log_now(const QString& text);

// Writes the text as it is, as one line.
void log_plain(const QString& text);

}  // namespace fw
