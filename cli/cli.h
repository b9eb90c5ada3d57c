// orvolo-cli: the box from the command line, through the same device
// session as the window program.
#pragma once

#include <QStringList>

#include <iosfwd>

namespace cli {

// Exit codes (also listed by --help).
constexpr int K_EXIT_DONE = 0;
constexpr int K_EXIT_USAGE = 2;
constexpr int K_EXIT_NO_BOX = 3;
constexpr int K_EXIT_INVALID = 4;
constexpr int K_EXIT_BOX_LOST = 5;
constexpr int K_EXIT_BOX_HELD = 6;

// How long the command line waits for the box to show up after opening the
// link, and for a whole state read.
constexpr int K_CONNECT_WAIT_MS = 1500;
constexpr int K_READ_WAIT_MS = 5000;
constexpr int K_WRITE_WAIT_MS = 30000;

// Runs one command line (arguments without the program name) and returns
// its exit code.  Results go to `out`, messages to `err`.  Needs a
// QCoreApplication.
int run(const QStringList& args, std::ostream& out, std::ostream& err);

// Runs one command line as far as it goes without the box: arguments,
// files and requests are checked as by run(), and where a command would
// open the box it ends with K_EXIT_NO_BOX at once (no lock, no link, no
// wait).  Commands that need no box (backup list, backup prune) run whole.
int check_without_box(const QStringList& args, std::ostream& out, std::ostream& err);

// Ends a running watch (safe to call from a signal handler).
void request_stop();

}  // namespace cli
