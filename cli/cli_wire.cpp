#include "cli_wire.h"

#include <QtEndian>

namespace cli_wire {

namespace {

const char K_MAGIC[4] = {'O', 'R', 'V', 'C'};

void put_u32(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void put_bytes(QByteArray& out, const std::string& s)
{
    put_u32(out, quint32(s.size()));
    out.append(s.data(), int(s.size()));
}

// Reads from a message without ever going past its end.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) { }
    bool u8(int* v)
    {
        if (at_ + 1 > bytes_.size())
            return false;
        *v = static_cast<unsigned char>(bytes_[at_++]);
        return true;
    }
    bool u32(quint32* v)
    {
        if (bytes_.size() - at_ < 4)
            return false;
        *v = qFromBigEndian<quint32>(bytes_.constData() + at_);
        at_ += 4;
        return true;
    }
    bool text(std::string* s, std::size_t max)
    {
        quint32 n = 0;
        if (!u32(&n) || n > max || quint32(bytes_.size() - at_) < n)
            return false;
        s->assign(bytes_.constData() + at_, n);
        at_ += int(n);
        return true;
    }
    bool raw(char* out, int n)
    {
        if (bytes_.size() - at_ < n)
            return false;
        std::copy(bytes_.constData() + at_, bytes_.constData() + at_ + n, out);
        at_ += n;
        return true;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    const QByteArray& bytes_;
    int at_ = 0;
};

}  // namespace

QByteArray encode_request(const Request& r)
{
    QByteArray body(K_MAGIC, 4);
    body.append(char(K_VERSION));
    body.append(char(r.kind));
    body.append(char((r.terminal ? 1 : 0) | (r.has_stdin ? 2 : 0)));
    put_bytes(body, r.cwd);
    put_u32(body, quint32(r.args.size()));
    for (const std::string& a : r.args)
        put_bytes(body, a);
    put_bytes(body, r.stdin_bytes);
    QByteArray out;
    put_u32(out, quint32(body.size()));
    return out + body;
}

std::optional<Request> decode_request(const QByteArray& bytes, QString* why)
{
    auto refuse = [why](const char* text) {
        if (why)
            *why = QString::fromLatin1(text);
        return std::nullopt;
    };
    Reader in(bytes);
    char magic[4];
    if (!in.raw(magic, 4) || !std::equal(magic, magic + 4, K_MAGIC))
        return refuse("not a request of orvolo-cli");
    int version = 0, kind = 0, flags = 0;
    if (!in.u8(&version) || version != K_VERSION)
        return refuse("a request of another version of orvolo-cli");
    if (!in.u8(&kind) || (kind != int(Request::Kind::Command) && kind != int(Request::Kind::Show)))
        return refuse("an unknown kind of request");
    if (!in.u8(&flags) || flags > 3)
        return refuse("unknown flags");
    Request r;
    r.kind = Request::Kind(kind);
    r.terminal = flags & 1;
    r.has_stdin = flags & 2;
    if (!in.text(&r.cwd, 64 * 1024))
        return refuse("a folder name that is cut short or too long");
    quint32 count = 0;
    if (!in.u32(&count) || count > K_ARGS_MAX)
        return refuse("too many arguments");
    std::size_t total = 0;
    for (quint32 i = 0; i < count; ++i) {
        std::string arg;
        if (!in.text(&arg, K_ARG_MAX_BYTES))
            return refuse("an argument that is cut short or too long");
        total += arg.size();
        if (total > K_ARGS_MAX_BYTES)
            return refuse("arguments too long");
        r.args.push_back(std::move(arg));
    }
    if (!in.text(&r.stdin_bytes, K_STDIN_MAX_BYTES))
        return refuse("standard input cut short or too long");
    if (!in.at_end())
        return refuse("bytes after the request");
    return r;
}

QByteArray encode_message(const QByteArray& bytes)
{
    QByteArray out;
    put_u32(out, quint32(bytes.size()));
    return out + bytes;
}

QByteArray encode_piece(Piece kind, const QByteArray& bytes)
{
    QByteArray out;
    out.append(char(kind));
    put_u32(out, quint32(bytes.size()));
    return out + bytes;
}

QByteArray encode_exit(int code)
{
    QByteArray b;
    put_u32(b, quint32(code));
    return encode_piece(Piece::Exit, b);
}

int take_message(QByteArray& buffer, std::size_t max, QByteArray* message)
{
    if (buffer.size() < 4)
        return 0;
    const quint32 n = qFromBigEndian<quint32>(buffer.constData());
    if (n > max)
        return -1;
    if (quint32(buffer.size() - 4) < n)
        return 0;
    *message = buffer.mid(4, int(n));
    buffer.remove(0, int(n) + 4);
    return 1;
}

}  // namespace cli_wire
