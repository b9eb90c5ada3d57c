// Diagnostic lines of the wizard: plain lines on standard output.
#pragma once

#include <QString>

#include "log_text.h"

inline void wizard_log(const QString& line)
{
    write_log_line(line.toStdString());
}
