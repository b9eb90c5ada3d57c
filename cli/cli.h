// orvolo-cli: the box from the command line, through the same device
// session as the window program.
#pragma once

#include <QStringList>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

class DeviceSession;
struct Job;

namespace cli {

// Exit codes (also listed by --help and in docs/cli.md).
constexpr int K_EXIT_DONE = 0;
constexpr int K_EXIT_USAGE = 2;
constexpr int K_EXIT_NO_BOX = 3;
constexpr int K_EXIT_INVALID = 4;
constexpr int K_EXIT_BOX_LOST = 5;
constexpr int K_EXIT_BOX_HELD = 6;
constexpr int K_EXIT_NOT_CONFIRMED = 7;
constexpr int K_EXIT_INTERRUPTED = 130;

// How long the command line waits for the box to show up after opening the
// link, and for a whole state read.
constexpr int K_CONNECT_WAIT_MS = 1500;
constexpr int K_READ_WAIT_MS = 5000;
constexpr int K_WRITE_WAIT_MS = 30000;

// Where questions are asked and `load -` reads from.
struct Io {
    std::istream* in = nullptr;  // standard input; null: none
    bool terminal = false;  // `in` is a terminal a person answers on
};

// Runs one command line (arguments without the program name, as the bytes
// the program was given) and returns its exit code.  Results go to `out`,
// messages and questions to `err`.  Needs a QCoreApplication.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io = {});
int run(const QStringList& args, std::ostream& out, std::ostream& err);

// Runs one command line as far as it goes without the box: arguments,
// files and requests are checked as by run(), and where a command would
// open the box it ends with K_EXIT_NO_BOX at once (no lock, no link, no
// wait).  Commands that need no box (keys, backup list, backup prune) run
// whole.
int check_without_box(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io = {});
int check_without_box(const QStringList& args, std::ostream& out, std::ostream& err);

// A command run inside the window program, on the window's own device
// session: no lock and no link of its own.  What the command did is filled
// in for the window (its undo step and its page).
struct Hosted {
    DeviceSession* session = nullptr;
    // The folder the command line was typed in: relative file names are
    // taken from there.
    std::string cwd;
    // Each job the command started that changes the box.
    std::function<void(const Job&)> job_started;
    // Filled in: the command's name ("out", "preset recall"...) and the
    // backup written before it, if any.
    std::string command;
    std::string backup;
};
int run_hosted(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Io& io,
               Hosted& hosted);

// Ends a running command (safe to call from a signal handler): a watch ends
// with K_EXIT_INTERRUPTED.
void request_stop();
bool stop_was_requested();
// Ctrl+C (SIGINT) calls request_stop().
void install_interrupt_handler();

}  // namespace cli
