// The window program's command line: --help and --version, and the options
// Qt itself takes (-platform, -style, ...), which go on to the application.
// Read before any window exists, so that --help and --version work without a
// display (the manual page is made from them at build time).
#pragma once

#include <QString>
#include <QStringList>

struct WindowCommandLine {
    enum Action { Run, Help, Version, Error };
    Action action = Run;
    QString error;  // for Error: what was wrong, in words
};

// Reads the arguments (the program name first).  Needs no application object.
WindowCommandLine read_window_command_line(const QStringList& args);

// What --help and --version print.  Need an application object (the help
// text names the program as it was started).
QString window_help_text();
QString window_version_text();

// Exit code of a command line that could not be read.
constexpr int K_EXIT_USAGE = 2;
