// orvolo-cli's side of the window program's local socket: while the window
// program runs, a command goes to it and runs there, on the window's own
// device session; the output and the exit code come back.
#pragma once

#include <QString>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {

// The window program's socket for this user: `orvolo-window` beside the box
// lock (the user data folder, else the user's own runtime folder); on
// Windows a pipe named for the user.  Empty when there is no such folder:
// then there is no socket, and orvolo-cli opens the box itself.
QString window_socket_name();
constexpr int K_SOCKET_PATH_MAX = 100;

// How long orvolo-cli tries to reach the window before it opens the box
// itself.
constexpr int K_WINDOW_CONNECT_MS = 300;

// Runs one command line in the window program listening at `name`: its
// output goes to `out` and `err` as it comes, and its exit code is
// returned.  None when no window program answers, or it closes before the
// command began (and standard input was not sent).  Standard input is sent for `load -` only.
// Ctrl+C (`stop`; by default request_stop) leaves the window, which ends
// the command there, and ends with K_EXIT_INTERRUPTED.
std::optional<int> run_in_window(const QString& name, const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err, const Io& io, int connect_ms = K_WINDOW_CONNECT_MS,
                                 const std::function<bool()>& stop = stop_was_requested);

// Asks the window program listening at `name` to come to the front; true
// when it said it did.
bool ask_window_to_show(const QString& name, int wait_ms = 2000);

// Whether the command line reads a configuration from standard input
// (`load -`, also after `trace`).
bool reads_stdin(const std::vector<std::string>& args);

}  // namespace cli
