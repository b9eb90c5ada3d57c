// The local API: HTTP/1.1 with JSON and a WebSocket of events, for scripts
// and remotes on this computer.  Bound to the loopback address only; every
// request but the OpenAPI document needs the token; a request or WebSocket
// that carries an Origin is refused unless that origin is allowed (a page in
// the user's browser must not drive the box).  It is one more face on the
// window's operations: changes go through BoxControl and UndoAb as the
// window's own do, marked Origin::Remote, so the device session holds them
// to the volume limits of remote control.  No widgets.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_session.h"
#include "http_request.h"

class BoxControl;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

class LocalApi : public QObject {
    Q_OBJECT
public:
    // What one client may send and how long it may take.
    struct Limits {
        int max_clients = 128;  // HTTP and WebSocket clients together
        int request_timeout_ms = 10000;  // from a request's first byte to its last
        int idle_timeout_ms = 30000;  // a kept-alive connection without a request
        int ws_ping_ms = 15000;  // each WebSocket is pinged this often...
        int ws_pong_timeout_ms = 45000;  // ...and closed when it has not answered for this long
        int ws_max_message_bytes = 4096;  // what a WebSocket client may send in one message
        qint64 ws_max_backlog_bytes = 4 << 20;  // events not yet taken by a client that reads too slowly
        HttpLimits http;
    };
    // One answer to a request.
    struct Answer {
        int status = 200;
        nlohmann::ordered_json body;
        std::string raw;  // a body sent as it is (the OpenAPI document)
    };

    // The shortest meter interval a client may ask for: the window's poll.
    static constexpr int K_MIN_METER_INTERVAL_MS = 100;
    static constexpr int K_JSON_DEPTH = 8;

    // `data_dir` empty: the user data folder (backups).
    explicit LocalApi(BoxControl* control, std::filesystem::path data_dir = {}, QObject* parent = nullptr);
    ~LocalApi() override;

    void set_limits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }
    void set_token(const std::string& token) { token_ = token; }
    void set_allowed_origins(const std::vector<std::string>& origins) { allowed_origins_ = origins; }

    // Listens on 127.0.0.1:`port` (0: a free port).  False with `error` set
    // when the port cannot be had.
    bool start(quint16 port, QString* error = nullptr);
    void stop();
    bool listening() const;
    quint16 port() const;
    int client_count() const { return int(http_.size() + events_.size()); }
    int event_client_count() const { return int(events_.size()); }

    // The OpenAPI document served at /api/v1/openapi.json (docs/openapi.json).
    static QByteArray openapi_text();
    // What GET /api/v1/status answers.
    nlohmann::ordered_json status_json() const;

signals:
    void clientsChanged(int count);

private:
    struct HttpClient {
        QTcpSocket* socket = nullptr;
        QTimer* timer = nullptr;
        std::string buffer;
        bool consumed_any = false;  // a request was read: no upgrade any more
        bool busy = false;  // an answer is awaited
        bool closing = false;
    };
    struct EventClient {
        QWebSocket* socket = nullptr;
        int meter_interval_ms = 0;  // 0: no meters
        qint64 last_meter_ms = -1000000;
        qint64 last_pong_ms = 0;
    };
    using Reply = std::function<void(const Answer&)>;

    void on_new_connection();
    void on_ready_read(QTcpSocket* socket);
    void on_ws_connection();
    void drop(QTcpSocket* socket);
    bool try_upgrade(HttpClient& client);
    void serve(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Answer& answer, bool close);
    void handle(const HttpRequest& request, Reply reply);
    // The checks every request and WebSocket passes: host, origin, token.
    // 0 when fine, else the status with `answer` set.
    int gate(const HttpRequest& request, bool websocket, Answer& answer) const;

    Answer box_answer() const;
    void set_settings(const nlohmann::ordered_json& body, Reply reply);
    Answer presets_answer() const;
    void recall(int n, Reply reply);
    Answer backups_answer() const;
    void restore(int n, Reply reply);
    void undo_redo(bool undo, Reply reply);

    void broadcast(const nlohmann::ordered_json& event);
    void send_event(EventClient& client, const std::string& text);
    void on_box_changed(const BoxChange& change);
    void on_report(const Report& report);
    void on_ws_message(QWebSocket* socket, const QString& text);
    void ping_all();
    nlohmann::ordered_json state_event() const;

    BoxControl* control_;
    DeviceSession* session_;
    std::filesystem::path data_dir_;
    Limits limits_;
    std::string token_;
    std::vector<std::string> allowed_origins_;
    QTcpServer* server_;
    QWebSocketServer* ws_server_;
    QTimer* ping_timer_;
    std::map<QTcpSocket*, HttpClient> http_;
    std::map<QWebSocket*, EventClient> events_;
    // Sockets handed to the WebSocket server whose handshake has not ended.
    std::vector<QPointer<QTcpSocket>> handed_;
    int upgrading() const;
    nlohmann::ordered_json snapshot_;  // the settings the event clients were last told of
    unsigned long long meter_generation_ = 0;
};

// The settings that differ from `before` in `after`, as a small document of
// the same shape (unchanged list entries as {} or null); null when none.
nlohmann::ordered_json json_changes(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);
