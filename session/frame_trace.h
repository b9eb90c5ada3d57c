// One line per frame for the trace: direction, command name, the bytes up to
// the last non-zero one in hexadecimal, and a short decode.
#pragma once

#include <QString>

#include "commands.h"

// The command's name ("global", "channel", "vol/mute", ...) or "0xNN".
QString command_name(int cmd);
// "-> 0xF0 vol/mute  F0 F0 01 ..." for a frame written to the box.
QString sent_line(const Frame& frame);
// "<- 0xAA global  AA 01 ...  {decoded document}" for a report from the box.
QString received_line(const Frame& report, const QString& decoded);
// Bytes as upper-case hexadecimal pairs, trailing zero bytes left out.
QString hex_bytes(const Frame& frame);
