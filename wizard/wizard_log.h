// Diagnostic lines of the wizard: plain lines on standard output.
#pragma once

#include <QString>

#include <iostream>

inline void wizard_log(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}
