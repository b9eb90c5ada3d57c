// The window program's side of orvolo-cli: a local socket that only this
// user can open.  Each request is a command line; it runs in the window
// program on the window's own device session (no second lock, no second
// link), exactly as orvolo-cli would run it, and its output and exit code go
// back.  What it changed reaches the page through the session, and becomes
// one step of the window's undo, named after the command.
//
// One command runs at a time; requests that come meanwhile wait their turn.
// A client that leaves mid-command ends that command as Ctrl+C would; a
// request that is not one, or is too big, is logged and its client cut off.
// No widgets here: the window gives `show_window`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "change_set.h"
#include "cli_wire.h"

class DeviceSession;
class QLocalServer;
class QLocalSocket;
class UndoAb;
struct JobResult;

class CliHost : public QObject {
    Q_OBJECT
public:
    // More clients at once than this are cut off (each waits with one
    // request at most).
    static constexpr int K_CLIENTS_MAX = 16;
    // A client that has not sent its whole request by then is cut off.
    static constexpr int K_REQUEST_WAIT_MS = 10000;
    // How long after a command that left the box unknown (a preset recall)
    // the window reads it again.
    static constexpr int K_READ_AFTER_MS = 1500;

    // `undo` may be null (no undo steps).
    CliHost(DeviceSession* session, UndoAb* undo, QObject* parent = nullptr);
    ~CliHost() override;

    // Listens at `name`.  A socket left at that name by a window program
    // that has ended is removed first: the caller holds the box lock, so no
    // other window program is running.  False (and a log line) when it
    // cannot listen.
    bool listen(const QString& name);
    QString name() const;

    // Brings the window to the front (a second start of the window program).
    std::function<void()> show_window;

    bool busy() const { return running_ != nullptr; }
    // The window is closing: a running command (a watch) ends as on Ctrl+C,
    // so that the program can end; waiting ones are not run.
    void end_commands();
    int waiting() const { return int(queue_.size()); }
    // Clients connected now (tests and diagnosis).
    int clients() const { return int(clients_.size()); }

signals:
    // A command has ended (its output and exit code are on their way).
    void commandEnded(const QString& label, int exit_code);

private:
    struct Client;
    struct Step {
        QString label;
        QString backup;
        std::set<unsigned long long> running;
        ChangeSet changes;
        bool written = false;
        bool ended = false;
    };

    void on_new_connection();
    void on_ready_read(Client* client);
    void on_gone(Client* client);
    void drop(Client* client, const QString& why);
    void stop_deadline(Client* client);
    void run_next();
    void run(Client* client, const cli_wire::Request& request);
    std::optional<std::string> ask(Client* client);
    void on_job_finished(const JobResult& result);
    void finish_step(unsigned long long id);
    void read_if_unknown();
    static QString label_of(const std::vector<std::string>& args);

    DeviceSession* session_;
    QPointer<UndoAb> undo_;
    QLocalServer* server_;
    std::map<QLocalSocket*, std::unique_ptr<Client>> clients_;
    std::deque<std::pair<QPointer<QLocalSocket>, cli_wire::Request>> queue_;
    Client* running_ = nullptr;
    bool run_scheduled_ = false;
    bool closing_ = false;
    unsigned long long next_step_ = 1;
    std::map<unsigned long long, Step> steps_;
    std::map<unsigned long long, unsigned long long> job_steps_;
};
