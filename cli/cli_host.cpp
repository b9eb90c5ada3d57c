#include "cli_host.h"

#include <QEventLoop>
#include <QLocalServer>
#include <QRegularExpression>
#include <QLocalSocket>
#include <QTimer>

#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "cli.h"
#include "device_session.h"
#include "log_text.h"
#include "undo_ab.h"

namespace {

void log(const QString& text)
{
    write_log_line(now_text() + ": orvolo-cli: " + text.toStdString());
}

// Output of a command on its way to the client: sent as it is flushed, and
// whenever the other stream is written to, so that standard output and
// standard error keep their order.
class PieceBuf : public std::streambuf {
public:
    PieceBuf(cli_wire::Piece kind, QPointer<QLocalSocket> socket) : kind_(kind), socket_(std::move(socket)) { }
    void set_other(PieceBuf* other) { other_ = other; }
    void send()
    {
        if (held_.isEmpty())
            return;
        if (socket_ && socket_->state() == QLocalSocket::ConnectedState)
            for (int at = 0; at < held_.size(); at += int(cli_wire::K_PIECE_MAX_BYTES))
                socket_->write(cli_wire::encode_piece(kind_, held_.mid(at, int(cli_wire::K_PIECE_MAX_BYTES))));
        held_.clear();
    }

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof())
            take(std::string(1, char(c)).c_str(), 1);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        take(s, n);
        return n;
    }
    int sync() override
    {
        send();
        return 0;
    }

private:
    void take(const char* s, std::streamsize n)
    {
        if (other_)
            other_->send();
        held_.append(s, int(n));
        if (std::size_t(held_.size()) >= cli_wire::K_PIECE_MAX_BYTES)
            send();
    }
    cli_wire::Piece kind_;
    QPointer<QLocalSocket> socket_;
    PieceBuf* other_ = nullptr;
    QByteArray held_;
};

// The client's terminal as the command's standard input: a question's
// answer is asked for when the command reads it.
class AnswerBuf : public std::streambuf {
public:
    explicit AnswerBuf(std::function<std::optional<std::string>()> ask) : ask_(std::move(ask)) { }

protected:
    int underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::optional<std::string> line = ask_();
        if (!line)
            return traits_type::eof();
        line_ = *line + "\n";
        setg(line_.data(), line_.data(), line_.data() + line_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::function<std::optional<std::string>()> ask_;
    std::string line_;
};

}  // namespace

struct CliHost::Client {
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    bool asked = false;  // its request is whole (waiting or running)
    bool gone = false;
    bool awaiting_answer = false;  // its command asked a question
    QTimer* deadline = nullptr;
};

CliHost::CliHost(DeviceSession* session, UndoAb* undo, QObject* parent)
    : QObject(parent), session_(session), undo_(undo), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(K_CLIENTS_MAX);
    connect(server_, &QLocalServer::newConnection, this, &CliHost::on_new_connection);
    if (session_)
        connect(session_, &DeviceSession::jobFinished, this, &CliHost::on_job_finished);
}

CliHost::~CliHost()
{
    // Sockets are the server's children; the server closes with this.
    for (auto& [socket, client] : clients_)
        if (client->socket)
            client->socket->disconnect(this);
}

bool CliHost::listen(const QString& name)
{
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        log(QStringLiteral("cannot listen at %1: %2; orvolo-cli opens the box itself while this window is closed")
                .arg(name, server_->errorString()));
        return false;
    }
    return true;
}

QString CliHost::name() const
{
    return server_->fullServerName();
}

void CliHost::on_new_connection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (int(clients_.size()) >= K_CLIENTS_MAX) {
            log(QStringLiteral("more than %1 clients at once; one was cut off").arg(K_CLIENTS_MAX));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->socket = socket;
        c->deadline = new QTimer(socket);
        c->deadline->setSingleShot(true);
        connect(c->deadline, &QTimer::timeout, this, [this, c] {
            if (!c->asked)
                drop(c, QStringLiteral("a client sent no whole request in %1 s").arg(K_REQUEST_WAIT_MS / 1000));
        });
        c->deadline->start(K_REQUEST_WAIT_MS);
        connect(socket, &QLocalSocket::readyRead, this, [this, c] { on_ready_read(c); });
        connect(socket, &QLocalSocket::disconnected, this, [this, c] { on_gone(c); });
        clients_[socket] = std::move(client);
        if (socket->bytesAvailable() > 0)
            on_ready_read(c);
    }
}

void CliHost::on_ready_read(Client* c)
{
    if (!c->socket || c->gone)
        return;
    if (c->asked) {
        // One request per connection; after it only answers to questions.
        if (c->awaiting_answer)
            c->buffer += c->socket->read(qint64(cli_wire::K_ANSWER_MAX_BYTES) + 4 - c->buffer.size());
        else
            c->socket->readAll();
        return;
    }
    c->buffer += c->socket->read(qint64(cli_wire::K_REQUEST_MAX_BYTES) + 4 - c->buffer.size());
    QByteArray message;
    const int taken = cli_wire::take_message(c->buffer, cli_wire::K_REQUEST_MAX_BYTES, &message);
    if (taken < 0) {
        drop(c, QStringLiteral("a request longer than %1 bytes was refused").arg(cli_wire::K_REQUEST_MAX_BYTES));
        return;
    }
    if (taken == 0)
        return;
    QString why;
    std::optional<cli_wire::Request> request = cli_wire::decode_request(message, &why);
    if (!request) {
        drop(c, QStringLiteral("a request that is not one was refused (%1)").arg(why));
        return;
    }
    c->asked = true;
    stop_deadline(c);
    c->buffer.clear();
    if (request->kind == cli_wire::Request::Kind::Show) {
        log(QStringLiteral("the window program was started again: this window comes to the front"));
        if (show_window)
            show_window();
        c->socket->write(cli_wire::encode_exit(0));
        c->socket->disconnectFromServer();
        return;
    }
    queue_.emplace_back(c->socket, std::move(*request));
    if (!run_scheduled_) {
        run_scheduled_ = true;
        QTimer::singleShot(0, this, &CliHost::run_next);
    }
}

// The client's time limit goes with it (the timer lives until its socket
// is deleted).
void CliHost::stop_deadline(Client* c)
{
    if (c->deadline) {
        c->deadline->stop();
        c->deadline->disconnect(this);
        c->deadline = nullptr;
    }
}

void CliHost::drop(Client* c, const QString& why)
{
    log(why);
    c->gone = true;
    stop_deadline(c);
    if (c->socket) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
    }
    if (c != running_)
        clients_.erase(c->socket.data());
}

void CliHost::on_gone(Client* c)
{
    c->gone = true;
    stop_deadline(c);
    if (c == running_) {
        // The command ends as on Ctrl+C; what was sent stays sent.
        log(QStringLiteral("a client left during its command; the command is ended"));
        cli::request_stop();
        return;
    }
    QLocalSocket* socket = c->socket.data();
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    clients_.erase(socket);
}

void CliHost::end_commands()
{
    closing_ = true;
    if (running_) {
        log(QStringLiteral("the window is closing: the running command is ended"));
        cli::request_stop();
    }
}

void CliHost::run_next()
{
    run_scheduled_ = false;
    // A command's waits run the event loop: the next one starts once this
    // one has returned.
    if (running_)
        return;
    while (!queue_.empty() && !closing_) {
        auto [socket, request] = std::move(queue_.front());
        queue_.pop_front();
        const auto it = clients_.find(socket.data());
        if (!socket || it == clients_.end() || it->second->gone) {
            log(QStringLiteral("a client left before its command ran"));
            continue;
        }
        run(it->second.get(), request);
        break;
    }
    if (!queue_.empty() && !running_ && !run_scheduled_) {
        run_scheduled_ = true;
        QTimer::singleShot(0, this, &CliHost::run_next);
    }
}

QString CliHost::label_of(const std::vector<std::string>& args)
{
    QString label = QStringLiteral("orvolo-cli");
    for (const std::string& a : args) {
        if (a == "--json" || a == "-y" || a == "--yes")
            continue;
        label += QLatin1Char(' ') + QString::fromUtf8(a.data(), int(a.size()));
    }
    // The page shows it as plain text; a long line is cut.
    label.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")), QStringLiteral(" "));
    if (label.size() > 60)
        label = label.left(59) + QChar(0x2026);
    return label;
}

void CliHost::run(Client* c, const cli_wire::Request& request)
{
    running_ = c;
    const unsigned long long step_id = next_step_++;
    Step& step = steps_[step_id];
    step.label = label_of(request.args);

    PieceBuf out_buf(cli_wire::Piece::Out, c->socket);
    PieceBuf err_buf(cli_wire::Piece::Err, c->socket);
    out_buf.set_other(&err_buf);
    err_buf.set_other(&out_buf);
    std::ostream out(&out_buf);
    std::ostream err(&err_buf);
    std::istringstream in(request.stdin_bytes);
    AnswerBuf answers([this, c] { return ask(c); });
    std::istream terminal(&answers);
    cli::Io io;
    // Standard input is the file of `load -`, or the client's terminal
    // that questions are answered on, or nothing.
    io.terminal = request.terminal && !request.has_stdin;
    io.in = request.has_stdin ? &in : io.terminal ? &terminal : nullptr;
    cli::Hosted hosted;
    hosted.session = session_;
    hosted.cwd = request.cwd;
    hosted.job_started = [this, step_id](const Job& job) {
        job_steps_[job.id] = step_id;
        steps_[step_id].running.insert(job.id);
    };
    const int code = cli::run_hosted(request.args, out, err, io, hosted);
    out.flush();
    err.flush();
    out_buf.send();
    err_buf.send();

    Step& ended = steps_[step_id];
    ended.ended = true;
    ended.backup = QString::fromStdString(hosted.backup);
    const QString label = ended.label;
    finish_step(step_id);

    running_ = nullptr;
    if (c->socket && !c->gone) {
        c->socket->write(cli_wire::encode_exit(code));
        c->socket->flush();
        // A closing window ends its event loop next: the answer goes now.
        if (closing_)
            c->socket->waitForBytesWritten(1000);
        c->socket->disconnectFromServer();  // once the answer is written
    } else {
        QLocalSocket* socket = c->socket.data();
        if (socket) {
            socket->disconnect(this);
            socket->deleteLater();
        }
        clients_.erase(socket);
    }
    read_if_unknown();
    emit commandEnded(label, code);
    if (!queue_.empty() && !run_scheduled_) {
        run_scheduled_ = true;
        QTimer::singleShot(0, this, &CliHost::run_next);
    }
}

// A question of the running command (already on the client's standard
// error): waits for the line the person answers with, running the event
// loop; none when the client leaves or the command is ended.
std::optional<std::string> CliHost::ask(Client* c)
{
    if (!c->socket || c->gone)
        return std::nullopt;
    c->buffer.clear();
    c->awaiting_answer = true;
    c->socket->write(cli_wire::encode_piece(cli_wire::Piece::Ask, {}));
    c->socket->flush();
    std::optional<std::string> line;
    QEventLoop loop;
    QTimer check;
    check.setInterval(100);
    connect(&check, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(c->socket, &QLocalSocket::readyRead, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(c->socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    check.start();
    while (c->socket && !c->gone && !cli::stop_was_requested() && !closing_) {
        QByteArray message;
        const int taken = cli_wire::take_message(c->buffer, cli_wire::K_ANSWER_MAX_BYTES, &message);
        if (taken < 0) {
            log(QStringLiteral("an answer longer than %1 bytes was refused").arg(cli_wire::K_ANSWER_MAX_BYTES));
            break;
        }
        if (taken == 1) {
            line = message.toStdString();
            break;
        }
        loop.exec();
    }
    c->awaiting_answer = false;
    c->buffer.clear();
    return line;
}

void CliHost::on_job_finished(const JobResult& result)
{
    const auto it = job_steps_.find(result.id);
    if (it == job_steps_.end())
        return;
    const unsigned long long id = it->second;
    job_steps_.erase(it);
    const auto s = steps_.find(id);
    if (s == steps_.end())
        return;
    s->second.running.erase(result.id);
    s->second.changes.merge(result.changes);
    if (result.done > 0)
        s->second.written = true;
    finish_step(id);
}

// A command is one undo step once it has ended and its frames have all
// reached the box (a command ended by its client may leave some on the way).
void CliHost::finish_step(unsigned long long id)
{
    const auto it = steps_.find(id);
    if (it == steps_.end() || !it->second.ended || !it->second.running.empty())
        return;
    const Step step = std::move(it->second);
    steps_.erase(it);
    if (!undo_)
        return;
    // What overwrote many settings (a load, a restore, a recall) is undone
    // by restoring the backup written before it, as in the window.
    if (!step.backup.isEmpty() && step.written)
        undo_->record_bulk_step(step.label, step.backup);
    else
        undo_->record_changes(step.changes, false, step.label.toStdString());
}

// After a preset recall the box holds settings nobody has read: the window
// reads them once the box has taken the recall, so the page shows them.
void CliHost::read_if_unknown()
{
    if (!session_ || !session_->is_connected() || session_->state_current())
        return;
    QTimer::singleShot(K_READ_AFTER_MS, this, [this] {
        if (session_->is_connected() && !session_->state_current() && !session_->in_ignore_window())
            session_->read_state();
    });
}
