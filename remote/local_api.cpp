#include "local_api.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cmath>

#include "backup_store.h"
#include "box_backups.h"
#include "box_control.h"
#include "cli_keys.h"
#include "commands.h"
#include "document.h"
#include "mirror.h"
#include "undo_ab.h"
#include "utils.h"

using nlohmann::ordered_json;

namespace {

constexpr const char* K_PREFIX = "/api/v1";

LocalApi::Answer problem(int status, const std::string& type, const std::string& message, const std::string& path = {})
{
    ordered_json e{{"type", type}, {"message", message}};
    if (!path.empty())
        e["path"] = path;
    return LocalApi::Answer{status, ordered_json{{"ok", false}, {"error", e}}, {}};
}

std::string text_of(const QString& s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), std::size_t(b.size()));
}

const char* origin_name(Origin o)
{
    switch (o) {
    case Origin::Page:
        return "page";
    case Origin::Window:
        return "window";
    case Origin::CommandLine:
        return "cli";
    case Origin::Remote:
        return "api";
    case Origin::Undo:
        return "undo";
    case Origin::Program:
        return "program";
    }
    return "program";
}

// Constant time for tokens of the same length.
bool same_token(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

bool loopback_host(const std::string& host, quint16 port)
{
    const std::string p = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == name || host == std::string(name) + p)
            return true;
    return false;
}

// The value of a change as the command line's words have it.
std::string value_words(const ordered_json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? "on" : "off";
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number())
        return v.dump();
    return {};
}

std::vector<std::string> split_words(const std::string& s)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty())
        out.push_back(w);
    return out;
}

// A number from 1 to `high` at the end of a path ("/api/v1/presets/3/recall").
int path_number(const std::string& text, int high)
{
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int n = std::stoi(text);
    return n >= 1 && n <= high ? n : 0;
}

LocalApi::Answer outcome_answer(const Outcome& o, ordered_json done)
{
    switch (o.end) {
    case Outcome::End::Done:
        done["ok"] = true;
        if (!o.backup.isEmpty())
            done["backup"] = text_of(o.backup);
        return LocalApi::Answer{200, done, {}};
    case Outcome::End::Refused:
        if (o.refusal.refused()) {
            LocalApi::Answer a = problem(422, "limit", o.refusal.message, o.refusal.path);
            a.body["error"]["limit"] = o.refusal.limit;
            a.body["error"]["allowed"] = o.refusal.allowed;
            return a;
        }
        return problem(422, "refused", text_of(o.message));
    case Outcome::End::Cancelled:
        return problem(409, "cancelled", text_of(o.message));
    case Outcome::End::NoBox:
        return problem(409, "no_box", "the box is not connected; nothing was sent");
    case Outcome::End::Lost:
        return problem(503, "box_lost",
                       "the box went away part-way: " + std::to_string(o.sent) + " of " + std::to_string(o.total) +
                           " sent");
    case Outcome::End::Failed:
        return problem(503, "failed", text_of(o.message));
    }
    return problem(503, "failed", text_of(o.message));
}

}  // namespace

ordered_json json_changes(const ordered_json& before, const ordered_json& after)
{
    if (before == after)
        return nullptr;
    if (before.is_object() && after.is_object()) {
        ordered_json out = ordered_json::object();
        for (auto it = after.begin(); it != after.end(); ++it) {
            const auto old = before.find(it.key());
            if (old == before.end()) {
                out[it.key()] = it.value();
                continue;
            }
            ordered_json d = json_changes(*old, it.value());
            if (!d.is_null())
                out[it.key()] = std::move(d);
        }
        return out.empty() ? ordered_json() : out;
    }
    if (before.is_array() && after.is_array() && before.size() == after.size()) {
        ordered_json out = ordered_json::array();
        bool any = false;
        for (std::size_t i = 0; i < after.size(); ++i) {
            ordered_json d = json_changes(before[i], after[i]);
            if (d.is_null())
                out.push_back(after[i].is_object() ? ordered_json::object() : ordered_json());
            else {
                any = true;
                out.push_back(std::move(d));
            }
        }
        return any ? out : ordered_json();
    }
    return after;
}

LocalApi::LocalApi(BoxControl* control, std::filesystem::path data_dir, QObject* parent)
    : QObject(parent),
      control_(control),
      session_(control->session()),
      data_dir_(std::move(data_dir)),
      server_(new QTcpServer(this)),
      ws_server_(new QWebSocketServer(QStringLiteral("orvolo"), QWebSocketServer::NonSecureMode, this)),
      ping_timer_(new QTimer(this))
{
    server_->setMaxPendingConnections(64);
    connect(server_, &QTcpServer::newConnection, this, &LocalApi::on_new_connection);
    connect(ws_server_, &QWebSocketServer::newConnection, this, &LocalApi::on_ws_connection);
    connect(session_, &DeviceSession::boxChanged, this, &LocalApi::on_box_changed);
    connect(session_, &DeviceSession::reportReceived, this, &LocalApi::on_report);
    connect(session_, &DeviceSession::connectionChanged, this, [this](bool connected) {
        if (!events_.empty())
            broadcast(ordered_json{{"type", "connection"}, {"connected", connected}});
    });
    connect(ping_timer_, &QTimer::timeout, this, &LocalApi::ping_all);
}

LocalApi::~LocalApi()
{
    stop();
}

bool LocalApi::start(quint16 port, QString* error)
{
    stop();
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = server_->errorString();
        return false;
    }
    ws_server_->setHandshakeTimeout(limits_.request_timeout_ms);
    ping_timer_->start(limits_.ws_ping_ms);
    return true;
}

void LocalApi::stop()
{
    server_->close();
    ping_timer_->stop();
    for (auto& [socket, client] : http_) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    http_.clear();
    for (auto& [socket, client] : events_) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    events_.clear();
    emit clientsChanged(0);
}

bool LocalApi::listening() const
{
    return server_->isListening();
}

quint16 LocalApi::port() const
{
    return server_->serverPort();
}

extern const char K_OPENAPI_TEXT[];

QByteArray LocalApi::openapi_text()
{
    return QByteArray(K_OPENAPI_TEXT);
}

// --- connections

void LocalApi::on_new_connection()
{
    handed_.erase(std::remove_if(handed_.begin(), handed_.end(),
                                 [](const QPointer<QTcpSocket>& s) {
                                     return !s || s->state() != QAbstractSocket::ConnectedState;
                                 }),
                  handed_.end());
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (client_count() + upgrading() >= limits_.max_clients) {
            // Too many: told so and closed, without reading a byte.
            const Answer a =
                problem(503, "too_many_clients",
                        "the local API serves at most " + std::to_string(limits_.max_clients) + " clients at once");
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            send(socket, a, true);
            continue;
        }
        HttpClient& c = http_[socket];
        c.socket = socket;
        c.timer = new QTimer(socket);
        c.timer->setSingleShot(true);
        c.timer->start(limits_.request_timeout_ms);
        connect(c.timer, &QTimer::timeout, this, [this, socket] {
            const auto it = http_.find(socket);
            if (it == http_.end() || it->second.busy)
                return;
            if (it->second.buffer.empty() && it->second.consumed_any) {
                drop(socket);  // an idle kept-alive connection
                return;
            }
            send(socket, problem(408, "timeout", "the request did not arrive whole in time"), true);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        emit clientsChanged(client_count());
        if (socket->bytesAvailable() > 0)
            on_ready_read(socket);
    }
}

int LocalApi::upgrading() const
{
    int n = 0;
    for (const QPointer<QTcpSocket>& s : handed_)
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void LocalApi::drop(QTcpSocket* socket)
{
    const auto it = http_.find(socket);
    if (it == http_.end())
        return;
    http_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit clientsChanged(client_count());
}

void LocalApi::on_ready_read(QTcpSocket* socket)
{
    const auto it = http_.find(socket);
    if (it == http_.end())
        return;
    HttpClient& c = it->second;
    if (c.closing) {
        socket->readAll();
        return;
    }
    if (!c.consumed_any && c.buffer.empty() && try_upgrade(c))
        return;
    if (http_.find(socket) == http_.end())
        return;
    const QByteArray bytes = socket->readAll();
    c.buffer.append(bytes.constData(), std::size_t(bytes.size()));
    c.consumed_any = true;
    if (c.buffer.size() > limits_.http.max_header_bytes + limits_.http.max_body_bytes + 1) {
        // Far more than one request may hold (requests sent ahead while one
        // is answered count too).
        send(socket, problem(413, "too_large", "more was sent than a request may hold"), true);
        return;
    }
    if (!c.busy)
        serve(socket);
}

// A connection's first request is looked at without taking its bytes: a
// WebSocket handshake goes to the WebSocket server whole.  True when the
// bytes are dealt with here (or the rest of the head is awaited).
bool LocalApi::try_upgrade(HttpClient& c)
{
    QTcpSocket* socket = c.socket;
    const QByteArray peeked = socket->peek(qint64(limits_.http.max_header_bytes) + 1);
    const HttpParse head =
        parse_http_head(std::string_view(peeked.constData(), std::size_t(peeked.size())), limits_.http);
    if (head.state == HttpParse::State::NeedMore)
        return true;  // the rest of the head is awaited (the request timer bounds it)
    if (head.state != HttpParse::State::Done)
        return false;  // the ordinary path answers the error
    std::string upgrade = head.request.header("upgrade");
    std::transform(upgrade.begin(), upgrade.end(), upgrade.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (upgrade != "websocket")
        return false;
    Answer refusal;
    if (head.request.path != std::string(K_PREFIX) + "/events")
        refusal = problem(404, "not_found", "WebSockets are served at /api/v1/events only");
    else if (head.request.method != "GET")
        refusal = problem(405, "method_not_allowed", "a WebSocket starts with GET");
    else
        gate(head.request, true, refusal);
    if (refusal.status != 200) {
        socket->read(qint64(head.consumed));
        c.consumed_any = true;
        send(socket, refusal, true);
        return true;
    }
    // Handed over: the WebSocket server reads the handshake itself.
    http_.erase(socket);
    socket->disconnect(this);
    handed_.push_back(QPointer<QTcpSocket>(socket));
    ws_server_->handleConnection(socket);
    return true;
}

void LocalApi::on_ws_connection()
{
    while (QWebSocket* ws = ws_server_->nextPendingConnection()) {
        // Its socket's handshake is over.
        handed_.erase(std::remove_if(handed_.begin(), handed_.end(),
                                     [ws](const QPointer<QTcpSocket>& s) {
                                         return !s ||
                                             (s->peerPort() == ws->peerPort() && s->localPort() == ws->localPort());
                                     }),
                      handed_.end());
        if (events_.empty())
            snapshot_ = session_->box().settings();
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(quint64(limits_.ws_max_message_bytes));
        ws->setMaxAllowedIncomingFrameSize(quint64(limits_.ws_max_message_bytes));
        EventClient& e = events_[ws];
        e.socket = ws;
        e.last_pong_ms = QDateTime::currentMSecsSinceEpoch();
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, ws](const QString& text) { on_ws_message(ws, text); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this, ws](const QByteArray&) { on_ws_message(ws, QStringLiteral("binary")); });
        connect(ws, &QWebSocket::pong, this, [this, ws](quint64, const QByteArray&) {
            const auto it = events_.find(ws);
            if (it != events_.end())
                it->second.last_pong_ms = QDateTime::currentMSecsSinceEpoch();
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            if (events_.erase(ws)) {
                ws->deleteLater();
                emit clientsChanged(client_count());
            }
        });
        send_event(e, state_event().dump());
        emit clientsChanged(client_count());
    }
}

void LocalApi::serve(QTcpSocket* socket)
{
    const auto it = http_.find(socket);
    if (it == http_.end())
        return;
    HttpClient& c = it->second;
    if (c.buffer.empty()) {
        c.timer->start(limits_.idle_timeout_ms);
        return;
    }
    const HttpParse p = parse_http_request(c.buffer, limits_.http);
    if (p.state == HttpParse::State::NeedMore) {
        if (!c.timer->isActive() || c.timer->interval() != limits_.request_timeout_ms)
            c.timer->start(limits_.request_timeout_ms);
        return;
    }
    if (p.state == HttpParse::State::Error) {
        send(socket, problem(p.status, p.status == 431 || p.status == 413 ? "too_large" : "bad_request", p.message),
             true);
        return;
    }
    c.buffer.erase(0, p.consumed);
    c.busy = true;
    c.timer->stop();
    std::string connection = p.request.header("connection");
    std::transform(connection.begin(), connection.end(), connection.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    const bool close = connection == "close";
    QPointer<QTcpSocket> guard(socket);
    handle(p.request, [this, guard, close](const Answer& a) {
        if (!guard)
            return;
        const auto found = http_.find(guard.data());
        if (found == http_.end())
            return;
        found->second.busy = false;
        send(guard.data(), a, close);
        if (!close)
            QTimer::singleShot(0, this, [this, guard] {
                if (guard)
                    serve(guard.data());
            });
    });
}

void LocalApi::send(QTcpSocket* socket, const Answer& a, bool close)
{
    const std::string body = a.raw.empty() ? a.body.dump() : a.raw;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + http_reason(a.status) +
        "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    if (a.status == 401)
        head += "WWW-Authenticate: Bearer\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head.data(), qint64(head.size()));
    socket->write(body.data(), qint64(body.size()));
    if (close) {
        const auto it = http_.find(socket);
        if (it != http_.end()) {
            it->second.closing = true;
            // A client that does not take the answer is dropped all the same.
            it->second.timer->start(limits_.request_timeout_ms);
            disconnect(it->second.timer, nullptr, this, nullptr);
            connect(it->second.timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
        }
        socket->disconnectFromHost();
    }
}

int LocalApi::gate(const HttpRequest& r, bool websocket, Answer& answer) const
{
    if (!loopback_host(r.header("host"), port())) {
        answer = problem(403, "forbidden_host", "the Host header must name this computer's loopback address");
        return answer.status;
    }
    if (r.headers.count("origin")) {
        const std::string origin = r.header("origin");
        if (std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) == allowed_origins_.end()) {
            answer =
                problem(403, "forbidden_origin",
                        "requests from web pages are refused (origin '" + cli::escaped(origin) + "' is not allowed)");
            return answer.status;
        }
    }
    std::string token;
    const std::string auth = r.header("authorization");
    if (auth.rfind("Bearer ", 0) == 0)
        token = auth.substr(7);
    else if (websocket && r.query.count("token"))
        token = r.query.at("token");
    if (!same_token(token, token_)) {
        answer = problem(401, "unauthorized",
                         token.empty() ? "the token is missing: send 'Authorization: Bearer TOKEN'"
                                       : "the token is not this program's");
        return answer.status;
    }
    return 0;
}

// --- requests

void LocalApi::handle(const HttpRequest& r, Reply reply)
{
    const std::string prefix = K_PREFIX;
    if (r.path.rfind(prefix + "/", 0) != 0)
        return reply(problem(404, "not_found", "the API lives under /api/v1/"));
    const std::string route = r.path.substr(prefix.size());
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";
    auto wrong_method = [&](const char* allowed) {
        Answer a = problem(405, "method_not_allowed", r.method + " is not taken here; use " + allowed);
        return reply(a);
    };
    if (route == "/openapi.json") {
        if (!get)
            return wrong_method("GET");
        Answer a;
        a.raw = openapi_text().toStdString();
        return reply(a);
    }
    Answer refused;
    if (gate(r, false, refused))
        return reply(refused);
    if (route == "/events")
        return reply(problem(400, "bad_request", "/api/v1/events is a WebSocket: send 'Upgrade: websocket'"));
    if (route == "/status")
        return get ? reply(Answer{200, status_json(), {}}) : wrong_method("GET");
    if (route == "/box")
        return get ? reply(box_answer()) : wrong_method("GET");
    if (route == "/presets")
        return get ? reply(presets_answer()) : wrong_method("GET");
    if (route == "/backups")
        return get ? reply(backups_answer()) : wrong_method("GET");
    const bool is_undo = route == "/undo", is_redo = route == "/redo";
    const bool is_set = route == "/set";
    std::vector<std::string> parts;
    {
        std::string rest = route;
        std::size_t from = 1;
        while (from <= rest.size()) {
            const std::size_t slash = rest.find('/', from);
            parts.push_back(rest.substr(from, slash == std::string::npos ? slash : slash - from));
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
    }
    const bool is_recall = parts.size() == 3 && parts[0] == "presets" && parts[2] == "recall";
    const bool is_restore = parts.size() == 3 && parts[0] == "backups" && parts[2] == "restore";
    if (!is_undo && !is_redo && !is_set && !is_recall && !is_restore)
        return reply(problem(404, "not_found", "no such endpoint: " + cli::escaped(r.path)));
    if (!post)
        return wrong_method("POST");
    ordered_json body = ordered_json::object();
    if (!r.body.empty()) {
        std::string type = r.header("content-type");
        if (type.rfind("application/json", 0) != 0)
            return reply(problem(415, "bad_request", "the body must be application/json"));
        try {
            body = parse_json_bounded(r.body, limits_.http.max_body_bytes, K_JSON_DEPTH);
        } catch (const JsonLimitError& e) {
            return reply(problem(413, "too_large", std::string("the body is refused: ") + e.what()));
        } catch (const std::exception&) {
            return reply(problem(400, "bad_json", "the body is not JSON"));
        }
        if (!body.is_object())
            return reply(problem(400, "bad_request", "the body must be a JSON object"));
    }
    if (is_set)
        return set_settings(body, std::move(reply));
    if (is_undo || is_redo)
        return undo_redo(is_undo, std::move(reply));
    if (is_recall) {
        const int n = path_number(parts[1], 6);
        if (!n)
            return reply(problem(404, "not_found", "presets are numbered 1 to 6", "preset"));
        return recall(n, std::move(reply));
    }
    const int n = path_number(parts[1], 9999);
    if (!n)
        return reply(
            problem(404, "not_found", "backups are numbered from 1 as GET /api/v1/backups lists them", "backup"));
    restore(n, std::move(reply));
}

ordered_json LocalApi::status_json() const
{
    const bool connected = session_->is_connected();
    const int model = session_->model();
    const ordered_json& st = session_->box().settings();
    const ordered_json src = st.is_object() ? st.value("srcSel", ordered_json()) : ordered_json();
    static const char* sources[] = {"Analog", "Optical", "USB", "Bluetooth"};
    ordered_json source = nullptr;
    if (src.is_number_integer() && src.get<long long>() >= 0 && src.get<long long>() < 4)
        source = sources[src.get<long long>()];
    const auto& limits = session_->remote_limits();
    return ordered_json{{"ok", true},
                        {"connected", connected},
                        {"model",
                         model == 1       ? ordered_json("VANTA")
                             : model == 2 ? ordered_json("ISTRA")
                                          : ordered_json()},
                        {"outputs", model ? ordered_json(session_->output_count()) : ordered_json()},
                        {"firmware", text_of(session_->firmware_version())},
                        {"source", source},
                        {"source_index", src},
                        {"master_volume_db", st.is_object() ? st.value("masterVol", ordered_json()) : ordered_json()},
                        {"master_muted", st.is_object() && st.value("masterMute", ordered_json()) == 1},
                        {"state_current", session_->state_current()},
                        {"can_undo", control_->undo_ab()->history().can_undo()},
                        {"can_redo", control_->undo_ab()->history().can_redo()},
                        {"limits", limits && limits->on ? limits_json(*limits) : ordered_json()},
                        {"clients", client_count()}};
}

LocalApi::Answer LocalApi::box_answer() const
{
    if (!session_->is_connected())
        return problem(409, "no_box", "the box is not connected");
    if (!session_->box().has_settings())
        return problem(409, "not_read", "the box has not reported its whole configuration yet");
    return Answer{200, session_->config_document(), {}};
}

void LocalApi::set_settings(const ordered_json& body, Reply reply)
{
    const auto changes = body.find("changes");
    if (changes == body.end() || !changes->is_array() || changes->empty())
        return reply(
            problem(400, "bad_request", "the body needs 'changes': a list of {\"setting\", \"value\"}", "changes"));
    if (changes->size() > 256)
        return reply(problem(413, "too_large", "at most 256 changes at once", "changes"));
    bool dry_run = false;
    if (const auto d = body.find("dry_run"); d != body.end()) {
        if (!d->is_boolean())
            return reply(problem(400, "bad_request", "'dry_run' is true or false", "dry_run"));
        dry_run = d->get<bool>();
    }
    if (!session_->is_connected())
        return reply(problem(409, "no_box", "the box is not connected; nothing was sent"));
    if (!session_->box().has_settings())
        return reply(problem(409, "not_read", "the box has not reported its configuration yet; nothing was sent"));
    std::string request;
    ordered_json said = ordered_json::array();
    for (std::size_t i = 0; i < changes->size(); ++i) {
        const ordered_json& c = (*changes)[i];
        const std::string path = "changes/" + std::to_string(i);
        if (!c.is_object() || !c.contains("setting") || !c["setting"].is_string() || !c.contains("value"))
            return reply(
                problem(400, "bad_request", "each change is {\"setting\": \"out 3 volume\", \"value\": -12.5}", path));
        const std::string setting = c["setting"].get<std::string>();
        const std::string value = value_words(c["value"]);
        if (value.empty() || value.size() > 64)
            return reply(problem(422, "invalid_value",
                                 "the value of '" + cli::escaped(setting) + "' must be a number, a word or true/false",
                                 path + "/value"));
        std::vector<std::string> words = split_words(setting);
        if (words.empty() || words.size() > 8)
            return reply(problem(422, "invalid_setting",
                                 "'" + cli::escaped(setting) + "' is not a setting ('orvolo-cli keys' lists them)",
                                 path + "/setting"));
        words.push_back(value);
        const std::string first = words.front();
        words.erase(words.begin());
        const cli::Named n = first == "out" ? cli::named_output(words) : cli::named_box(first, words);
        if (!n.problem.empty())
            return reply(problem(422, "invalid_setting", n.problem, path));
        const std::string part = cli::finish_named(n, mirror().DelayUnit);
        request += (request.empty() ? "" : "&") + part;
        said.push_back(ordered_json{{"setting", cli::escaped(setting)}, {"said", n.said}, {"request", part}});
    }
    const cli::RequestCheck check = cli::check_request(request);
    if (!check.ok())
        return reply(problem(422, "invalid_setting", check.problem));
    const std::string model = session_->model() == 2 ? "ISTRA" : "VANTA";
    const std::string on_box = cli::check_on_box(check, session_->output_count(), mirror().DelayUnit, model);
    if (!on_box.empty())
        return reply(problem(422, "invalid_setting", on_box));
    if (check.preset_load || check.preset_save)
        return reply(problem(422, "invalid_setting", "presets are recalled with POST /api/v1/presets/N/recall"));
    const DeviceSession::Encoded encoded = session_->encode(request);
    if (!encoded.ok() || encoded.frames.empty())
        return reply(problem(422, "invalid_setting",
                             encoded.ok() ? "the changes yield nothing for the box" : text_of(encoded.error)));
    const LimitRefusal limit = session_->check_limits(encoded.frames, Origin::Remote);
    if (limit.refused()) {
        Answer a = problem(422, "limit", limit.message, limit.path);
        a.body["error"]["limit"] = limit.limit;
        a.body["error"]["allowed"] = limit.allowed;
        return reply(a);
    }
    ordered_json done{
        {"ok", true}, {"dry_run", dry_run}, {"request", request}, {"frames", encoded.frames.size()}, {"changes", said}};
    if (dry_run)
        return reply(Answer{200, done, {}});
    control_->apply_change(request, Origin::Remote,
                           [reply, done](const Outcome& o) { reply(outcome_answer(o, done)); });
}

LocalApi::Answer LocalApi::presets_answer() const
{
    ordered_json list = ordered_json::array();
    for (const auto& [n, name] : session_->box().preset_names())
        list.push_back(ordered_json{{"number", n}, {"name", name}});
    return Answer{200, ordered_json{{"ok", true}, {"presets", list}}, {}};
}

void LocalApi::recall(int n, Reply reply)
{
    if (!session_->is_connected())
        return reply(problem(409, "no_box", "the box is not connected; nothing was sent"));
    const BoxControl::Acting acting(control_, Origin::Remote);
    control_->recall_preset(n, [reply, n](const Outcome& o) { reply(outcome_answer(o, ordered_json{{"preset", n}})); });
}

LocalApi::Answer LocalApi::backups_answer() const
{
    BoxBackups none(nullptr, data_dir_);
    if (!none.folder_problem().isEmpty())
        return problem(409, "no_folder", text_of(none.folder_problem()));
    ordered_json list = ordered_json::array();
    int n = 0;
    for (const BackupEntry& e : none.store().list())
        if (e.recognised)
            list.push_back(
                ordered_json{{"number", ++n}, {"time", e.time.text()}, {"reason", e.reason}, {"file", e.file_name}});
    return Answer{200, ordered_json{{"ok", true}, {"backups", list}}, {}};
}

void LocalApi::restore(int n, Reply reply)
{
    BoxBackups none(nullptr, data_dir_);
    std::vector<BackupEntry> entries;
    for (const BackupEntry& e : none.store().list())
        if (e.recognised)
            entries.push_back(e);
    if (n > int(entries.size()))
        return reply(problem(
            404, "not_found",
            "there is no backup " + std::to_string(n) + " (" + std::to_string(entries.size()) + " backups)", "backup"));
    if (!session_->is_connected())
        return reply(problem(409, "no_box", "the box is not connected; nothing was sent"));
    const BackupEntry& e = entries[std::size_t(n - 1)];
    const DocumentRead read = none.store().read(e);
    if (!read.ok())
        return reply(
            problem(422, "unreadable", "backup " + std::to_string(n) + " cannot be read: " + read.error, "backup"));
    const BoxControl::Acting acting(control_, Origin::Remote);
    control_->restore_backup(QString::fromStdString(utf8_from_path(e.path)),
                             [reply, file = e.file_name](const Outcome& o) {
                                 reply(outcome_answer(o, ordered_json{{"restored", file}}));
                             });
}

void LocalApi::undo_redo(bool undo, Reply reply)
{
    UndoAb* u = control_->undo_ab();
    if (!session_->is_connected())
        return reply(problem(409, "no_box", "the box is not connected; nothing was sent"));
    if (u->busy())
        return reply(problem(409, "busy", "an undo or redo is still being sent"));
    if (undo ? !u->history().can_undo() : !u->history().can_redo())
        return reply(
            problem(409, undo ? "nothing_to_undo" : "nothing_to_redo", undo ? "Nothing to undo" : "Nothing to redo"));
    const Origin was = u->face;
    u->face = Origin::Remote;
    u->last_refusal = {};
    undo ? u->undo() : u->redo();
    u->face = was;
    if (u->last_refusal.refused()) {
        Answer a = problem(422, "limit", u->last_refusal.message, u->last_refusal.path);
        a.body["error"]["limit"] = u->last_refusal.limit;
        a.body["error"]["allowed"] = u->last_refusal.allowed;
        return reply(a);
    }
    if (!u->busy()) {
        // Nothing was sent: refused (the limits), the box already holds it,
        // or a bulk step restores its backup (an operation of its own).
        return reply(Answer{200, ordered_json{{"ok", true}, {"sent", false}}, {}});
    }
    auto c = std::make_shared<QMetaObject::Connection>();
    *c = connect(u, &UndoAb::sequenceEnded, this, [reply, c](const QString& what, bool complete, int sent, int total) {
        disconnect(*c);
        if (complete)
            reply(Answer{
                200, ordered_json{{"ok", true}, {"sent", true}, {"what", text_of(what)}, {"requests", total}}, {}});
        else
            reply(problem(503, "box_lost",
                          "the box went away: " + std::to_string(sent) + " of " + std::to_string(total) + " sent"));
    });
}

// --- events

ordered_json LocalApi::state_event() const
{
    ordered_json doc = session_->box().has_settings() ? session_->config_document() : ordered_json();
    return ordered_json{{"type", "state"}, {"status", status_json()}, {"document", doc}};
}

void LocalApi::send_event(EventClient& e, const std::string& text)
{
    if (e.socket->bytesToWrite() > limits_.ws_max_backlog_bytes) {
        // A client that does not read its events is let go.
        e.socket->abort();
        return;
    }
    e.socket->sendTextMessage(QString::fromStdString(text));
}

void LocalApi::broadcast(const ordered_json& event)
{
    const std::string text = event.dump();
    std::vector<QWebSocket*> sockets;
    for (auto& [socket, e] : events_)
        sockets.push_back(socket);
    for (QWebSocket* s : sockets) {
        const auto it = events_.find(s);
        if (it != events_.end())
            send_event(it->second, text);
    }
}

void LocalApi::on_box_changed(const BoxChange& change)
{
    if (events_.empty())
        return;
    ordered_json event{{"type", "change"}, {"origin", origin_name(change.origin)}, {"job", change.job}};
    event["channel"] = change.channel >= 0 ? ordered_json(change.channel) : ordered_json();
    event["settings"] = change.settings.contains("context") ? change.settings["context"] : change.settings;
    snapshot_ = session_->box().settings();
    broadcast(event);
}

void LocalApi::on_report(const Report& report)
{
    if (events_.empty())
        return;
    if (report.cmd == K_CMD_METERS) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::string text;
        std::vector<QWebSocket*> sockets;
        for (auto& [socket, e] : events_)
            if (e.meter_interval_ms > 0)
                sockets.push_back(socket);
        for (QWebSocket* socket : sockets) {
            const auto it = events_.find(socket);
            if (it == events_.end())
                continue;
            EventClient& e = it->second;
            if (now - e.last_meter_ms < e.meter_interval_ms - 5)
                continue;
            if (text.empty()) {
                const ordered_json doc = ordered_json::parse(report.text, nullptr, false);
                text = ordered_json{{"type", "meters"}, {"document", doc.is_discarded() ? ordered_json() : doc}}.dump();
            }
            e.last_meter_ms = now;
            send_event(e, text);
        }
        return;
    }
    if (report.document.is_null())
        return;
    const ordered_json& now = session_->box().settings();
    ordered_json changed = json_changes(snapshot_, now);
    if (changed.is_null())
        return;
    snapshot_ = now;
    broadcast(
        ordered_json{{"type", "change"}, {"origin", "box"}, {"job", 0}, {"channel", nullptr}, {"settings", changed}});
}

void LocalApi::on_ws_message(QWebSocket* socket, const QString& text)
{
    const auto it = events_.find(socket);
    if (it == events_.end())
        return;
    EventClient& e = it->second;
    auto answer_error = [&](const std::string& message) {
        send_event(e,
                   ordered_json{{"type", "error"}, {"error", {{"type", "bad_request"}, {"message", message}}}}.dump());
    };
    ordered_json msg;
    try {
        msg = parse_json_bounded(text.toStdString(), std::size_t(limits_.ws_max_message_bytes), K_JSON_DEPTH);
    } catch (const std::exception&) {
        return answer_error("messages are JSON objects: {\"meters\": {\"interval_ms\": 200}} or {\"meters\": false}");
    }
    if (!msg.is_object() || !msg.contains("meters"))
        return answer_error("messages are JSON objects: {\"meters\": {\"interval_ms\": 200}} or {\"meters\": false}");
    const ordered_json& m = msg["meters"];
    int interval = -1;
    if (m.is_boolean())
        interval = m.get<bool>() ? K_MIN_METER_INTERVAL_MS : 0;
    else if (m.is_object() && m.contains("interval_ms") && m["interval_ms"].is_number()) {
        const double v = m["interval_ms"].get<double>();
        if (std::isfinite(v) && v >= 0 && v <= 3600000)
            interval = v == 0 ? 0 : std::max(K_MIN_METER_INTERVAL_MS, int(v));
    }
    if (interval < 0)
        return answer_error("'meters' is true, false or {\"interval_ms\": N} with N from 100 (0 stops them)");
    e.meter_interval_ms = interval;
    send_event(e, ordered_json{{"type", "meters_subscribed"}, {"interval_ms", interval}}.dump());
}

void LocalApi::ping_all()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<QWebSocket*> late;
    for (auto& [socket, e] : events_) {
        if (now - e.last_pong_ms > limits_.ws_pong_timeout_ms)
            late.push_back(socket);
        else
            socket->ping();
    }
    for (QWebSocket* s : late)
        s->abort();
}
