// What orvolo-cli and the window program say to each other over the local
// socket.  Every message is a 4-byte length (big-endian) and its bytes; a
// request is read only whole and only up to K_REQUEST_MAX_BYTES, and every
// count and length in it is checked before it is used.
//
//   request: "ORVC", version 1, kind (1 command, 2 show the window),
//            flags (1: standard input is a terminal, 2: standard input sent),
//            the folder the command was typed in, the arguments (count,
//            then each as its bytes), standard input's bytes.
//   reply:   a stream of pieces, each a kind byte and its bytes: 'o' for
//            standard output, 'e' for standard error, 'q' a question that
//            waits for its answer (the question itself came on 'e'), 'x' the
//            exit code (4 bytes, last).
//   answer:  to a 'q' the client sends one line from its terminal as a
//            message (length first, at most K_ANSWER_MAX_BYTES).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "document.h"

namespace cli_wire {

constexpr int K_VERSION = 1;
constexpr std::size_t K_ARGS_MAX = 256;
constexpr std::size_t K_ARG_MAX_BYTES = 64 * 1024;
constexpr std::size_t K_ARGS_MAX_BYTES = 1 << 20;
// `load -` sends standard input: one byte more than a file may hold, so the
// window says it is too big just as the command line does.
constexpr std::size_t K_STDIN_MAX_BYTES = K_FILE_MAX_BYTES + 1;
constexpr std::size_t K_REQUEST_MAX_BYTES = K_STDIN_MAX_BYTES + K_ARGS_MAX_BYTES + 4096;
// A reply piece is at most this long (longer output comes in several).
constexpr std::size_t K_PIECE_MAX_BYTES = 64 * 1024;

struct Request {
    enum class Kind { Command = 1, Show = 2 };
    Kind kind = Kind::Command;
    bool terminal = false;
    bool has_stdin = false;
    std::string cwd;
    std::vector<std::string> args;
    std::string stdin_bytes;
};

// The whole message, length first.
QByteArray encode_request(const Request& request);
// The message's bytes after the length; none (and `why`) when they are not
// a request.
std::optional<Request> decode_request(const QByteArray& bytes, QString* why);

enum class Piece : char { Out = 'o', Err = 'e', Ask = 'q', Exit = 'x' };
constexpr std::size_t K_ANSWER_MAX_BYTES = 4096;
// One reply piece, length first.  An answer to 'q' is encode_message().
QByteArray encode_message(const QByteArray& bytes);
QByteArray encode_piece(Piece kind, const QByteArray& bytes);
QByteArray encode_exit(int code);

// Takes one whole message off the front of `buffer`: 1 when it did (its
// bytes are in `message`), 0 while the length or the message is not all
// there yet, -1 when the length is above `max`.
int take_message(QByteArray& buffer, std::size_t max, QByteArray* message);

}  // namespace cli_wire
