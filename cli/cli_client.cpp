#include "cli_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>

#include <istream>
#include <ostream>
#include <sstream>

#ifdef _WIN32
#include <QRegularExpression>
#endif

#include "box_lock.h"
#include "cli_wire.h"

namespace cli {

QString window_socket_name()
{
#ifdef _WIN32
    // Named pipes are per machine: the user's name keeps users apart, the
    // server's access option keeps others out.
    QString user = qEnvironmentVariable("USERNAME");
    user.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    return QStringLiteral("orvolo-window-") + user;
#else
    // Beside the box lock: a folder of the user's own that the same program
    // finds from a menu, a terminal or cron alike, and where nobody else can
    // put a socket of theirs (never the shared /tmp).
    const BoxLock lock;
    if (lock.path().isEmpty())
        return {};
    const QString path = QFileInfo(lock.path()).absolutePath() + QStringLiteral("/orvolo-window");
    if (QFile::encodeName(path).size() > K_SOCKET_PATH_MAX)
        return {};  // longer than a socket's address may be
    return path;
#endif
}

bool reads_stdin(const std::vector<std::string>& args)
{
    bool load = false;
    for (const std::string& a : args) {
        if (a == "load")
            load = true;
        else if (load && a == "-")
            return true;
    }
    return false;
}

namespace {

// Reads the window's answer pieces until the exit code.
class Answer {
public:
    Answer(std::ostream& out, std::ostream& err) : out_(out), err_(err) { }
    // False when the window sent something that is not an answer.
    bool take(QByteArray& buffer)
    {
        while (buffer.size() >= 5 && !exit_) {
            const char kind = buffer[0];
            const quint32 n = qFromBigEndian<quint32>(buffer.constData() + 1);
            if (n > cli_wire::K_PIECE_MAX_BYTES)
                return false;
            if (quint32(buffer.size() - 5) < n)
                return true;
            const QByteArray bytes = buffer.mid(5, int(n));
            buffer.remove(0, int(n) + 5);
            began_ = true;
            if (kind == char(cli_wire::Piece::Out)) {
                out_.write(bytes.constData(), bytes.size());
                out_.flush();
            } else if (kind == char(cli_wire::Piece::Err)) {
                err_.write(bytes.constData(), bytes.size());
                err_.flush();
            } else if (kind == char(cli_wire::Piece::Ask) && n == 0) {
                ++asked_;
            } else if (kind == char(cli_wire::Piece::Exit) && n == 4) {
                exit_ = int(qFromBigEndian<qint32>(bytes.constData()));
            } else {
                return false;
            }
        }
        return true;
    }
    std::optional<int> exit() const { return exit_; }
    bool began() const { return began_; }
    // Questions waiting for an answer from this terminal.
    int asked() const { return asked_; }
    void answered() { --asked_; }

private:
    std::ostream& out_;
    std::ostream& err_;
    std::optional<int> exit_;
    bool began_ = false;
    int asked_ = 0;
};

bool connect_to(QLocalSocket& socket, const QString& name, int ms)
{
    socket.connectToServer(name);
    return socket.waitForConnected(ms);
}

}  // namespace

std::optional<int> run_in_window(const QString& name, const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err, const Io& io, int connect_ms, const std::function<bool()>& stop)
{
    QLocalSocket socket;
    if (name.isEmpty() || !connect_to(socket, name, connect_ms))
        return std::nullopt;
    cli_wire::Request request;
    request.args = args;
    request.terminal = io.terminal;
    request.cwd = QDir::currentPath().toStdString();
    if (io.in && reads_stdin(args)) {
        // The window reads no standard input of ours: what `load -` reads
        // goes with the request, and one byte more than a file may hold
        // tells the window it is too big.
        request.has_stdin = true;
        std::string& bytes = request.stdin_bytes;
        std::vector<char> buffer(64 * 1024);
        while (*io.in && bytes.size() < cli_wire::K_STDIN_MAX_BYTES) {
            io.in->read(buffer.data(), std::streamsize(buffer.size()));
            bytes.append(buffer.data(), std::size_t(io.in->gcount()));
        }
        if (bytes.size() > cli_wire::K_STDIN_MAX_BYTES)
            bytes.resize(cli_wire::K_STDIN_MAX_BYTES);
    }
    socket.write(cli_wire::encode_request(request));
    Answer answer(out, err);
    QByteArray buffer;
    for (;;) {
        if (stop && stop()) {
            // Leaving ends the command in the window as Ctrl+C ends it here.
            socket.abort();
            return K_EXIT_INTERRUPTED;
        }
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(50);
        else
            socket.waitForReadyRead(50);
        buffer += socket.readAll();
        if (!answer.take(buffer)) {
            err << "orvolo-cli: the window program answered with something that is not an answer\n";
            return K_EXIT_BOX_LOST;
        }
        if (answer.exit())
            return *answer.exit();
        while (answer.asked() > 0) {
            // The window asks: the person answers on this terminal.
            answer.answered();
            std::string line;
            if (!io.in || !std::getline(*io.in, line))
                line.clear();
            if (line.size() > cli_wire::K_ANSWER_MAX_BYTES)
                line.resize(cli_wire::K_ANSWER_MAX_BYTES);
            socket.write(cli_wire::encode_message(QByteArray::fromStdString(line)));
        }
        if (socket.state() == QLocalSocket::UnconnectedState && socket.bytesAvailable() == 0) {
            buffer += socket.readAll();
            answer.take(buffer);
            if (answer.exit())
                return *answer.exit();
            // A window that closed before the command began: this program
            // opens the box itself (unless standard input is spent).
            if (!answer.began() && !request.has_stdin)
                return std::nullopt;
            err << "orvolo-cli: the window program was closed before the command ended; what reached the box "
                   "shows when it is started again\n";
            return K_EXIT_BOX_LOST;
        }
    }
}

bool ask_window_to_show(const QString& name, int wait_ms)
{
    QLocalSocket socket;
    if (name.isEmpty() || !connect_to(socket, name, wait_ms))
        return false;
    cli_wire::Request request;
    request.kind = cli_wire::Request::Kind::Show;
    socket.write(cli_wire::encode_request(request));
    std::ostringstream none;
    Answer answer(none, none);
    QByteArray buffer;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!answer.exit() && elapsed.elapsed() < wait_ms) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(50);
        else if (!socket.waitForReadyRead(50) && socket.state() == QLocalSocket::UnconnectedState)
            break;
        buffer += socket.readAll();
        if (!answer.take(buffer))
            return false;
    }
    return answer.exit() == 0;
}

}  // namespace cli
