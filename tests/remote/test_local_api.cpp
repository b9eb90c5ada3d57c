// The local API against the simulated box: every endpoint and event checked
// against docs/openapi.json, the volume limits on every remote path, the
// token, host and origin checks, hostile clients and many clients at once.
#include <QHostAddress>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <fstream>
#include <sstream>

#include <QTcpServer>

#include "api_host.h"
#include "api_settings.h"
#include "backup_store.h"
#include "cli.h"
#include "box_backups.h"
#include "control_test_support.h"
#include "local_api.h"
#include "schema_check.h"
#include "undo_ab.h"

using nlohmann::ordered_json;

namespace {

const std::string K_TOKEN(64, 'a');

ordered_json openapi()
{
    std::ifstream f(ORVOLO_SOURCE_DIR "/docs/openapi.json");
    std::stringstream s;
    s << f.rdbuf();
    return ordered_json::parse(s.str());
}

struct Response {
    int status = 0;
    std::string head;
    std::string body;
    ordered_json json;
    bool closed = false;
};

bool complete(const std::string& in, Response& r)
{
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    r.head = in.substr(0, end);
    r.status = std::atoi(in.substr(9, 3).c_str());
    if (r.status == 101)
        return true;
    std::size_t length = 0;
    const std::size_t cl = r.head.find("Content-Length: ");
    if (cl != std::string::npos)
        length = std::stoul(r.head.substr(cl + 16));
    if (in.size() < end + 4 + length)
        return false;
    r.body = in.substr(end + 4, length);
    r.json = ordered_json::parse(r.body, nullptr, false);
    return true;
}

// One exchange of raw bytes on a new connection.
Response http_exchange(quint16 port, const std::string& bytes, int timeout_ms = 20000)
{
    Response r;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    run_until(
        [&] { return s.state() == QAbstractSocket::ConnectedState || s.state() == QAbstractSocket::UnconnectedState; });
    s.write(bytes.data(), qint64(bytes.size()));
    std::string in;
    run_until(
        [&] {
            const QByteArray b = s.readAll();
            in.append(b.constData(), std::size_t(b.size()));
            r.closed = s.state() == QAbstractSocket::UnconnectedState;
            return complete(in, r) || r.closed;
        },
        timeout_ms);
    complete(in, r);
    return r;
}

struct WsClient {
    explicit WsClient(const QString& origin = {}) : ws(origin)
    {
        QObject::connect(&ws, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&ws, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& t) {
            got.push_back(ordered_json::parse(t.toStdString(), nullptr, false));
        });
    }
    void open(quint16 port, const std::string& query)
    {
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events%2").arg(port).arg(QString::fromStdString(query))));
    }
    // The first message of `type` after index `from`, or null.
    const ordered_json* find(const std::string& type, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < got.size(); ++i)
            if (got[i].is_object() && got[i].value("type", "") == type)
                return &got[i];
        return nullptr;
    }
    QWebSocket ws;
    bool connected = false;
    bool closed = false;
    std::vector<ordered_json> got;
};

}  // namespace

class ApiOnTheBox : public ControlOnTheBox {
protected:
    void SetUp() override
    {
        ControlOnTheBox::SetUp();
        session->read_state(DeviceSession::ReadScope::Whole);
        ASSERT_TRUE(run_until([&] { return session->state_current(); }));
        session->set_remote_limits(VolumeLimits{});
        api = std::make_unique<LocalApi>(control.get(), std::filesystem::path(dir.path().toStdString()));
        LocalApi::Limits l;
        l.request_timeout_ms = 400;
        l.idle_timeout_ms = 400;
        api->set_limits(l);
        api->set_token(K_TOKEN);
        ASSERT_TRUE(api->start(0));
        port = api->port();
    }
    void TearDown() override
    {
        api.reset();
        ControlOnTheBox::TearDown();
    }

    std::string request(const std::string& method, const std::string& path, const std::string& body = {},
                        const std::string& extra = {}) const
    {
        std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nAuthorization: Bearer " + K_TOKEN + "\r\nConnection: close\r\n" + extra;
        if (!body.empty())
            r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    Response call(const std::string& method, const std::string& path, const std::string& body = {},
                  const std::string& extra = {})
    {
        return http_exchange(port, request(method, path, body, extra));
    }
    Response set(const ordered_json& changes, bool dry_run = false)
    {
        return call("POST", "/api/v1/set", ordered_json{{"changes", changes}, {"dry_run", dry_run}}.dump());
    }
    // The answer fits its schema, an error the Error schema.
    void fits(const Response& r, const std::string& schema)
    {
        const std::string why = checker.check(r.json, r.status == 200 ? schema : "Error");
        EXPECT_EQ(why, "") << r.status << " " << r.body;
    }
    void open_events(WsClient& c)
    {
        c.open(port, "?token=" + K_TOKEN);
        ASSERT_TRUE(run_until([&] { return c.find("state") != nullptr; }));
    }
    double box_master() const { return session->box().settings()["masterVol"].get<double>(); }

    std::unique_ptr<LocalApi> api;
    quint16 port = 0;
    SchemaCheck checker{openapi()};
};

// --- contract: every endpoint

TEST_F(ApiOnTheBox, ReadingEndpointsAnswerInTheirSchemas)
{
    const struct {
        const char* path;
        const char* schema;
    } reads[] = {{"/api/v1/status", "Status"},
                 {"/api/v1/box", "BoxDocument"},
                 {"/api/v1/presets", "Presets"},
                 {"/api/v1/backups", "Backups"}};
    for (const auto& r : reads) {
        const Response a = call("GET", r.path);
        EXPECT_EQ(a.status, 200) << r.path << a.body;
        fits(a, r.schema);
    }
    // The box is the same document as a dump.
    EXPECT_EQ(call("GET", "/api/v1/box").json, session->config_document());
    const Response status = call("GET", "/api/v1/status");
    EXPECT_EQ(status.json["model"], "VANTA");
    EXPECT_EQ(status.json["limits"], limits_json(VolumeLimits{}));
    // The OpenAPI document is docs/openapi.json, without a token.
    const Response doc =
        http_exchange(port, "GET /api/v1/openapi.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.json, openapi());
}

TEST_F(ApiOnTheBox, SetIsAllOrNothingAndDryRunSendsNothing)
{
    sim::clear_frame_log();
    Response r = set(
        ordered_json::array({{{"setting", "out 2 volume"}, {"value", -30}}, {{"setting", "master"}, {"value", -20}}}),
        true);
    EXPECT_EQ(r.status, 200) << r.body;
    fits(r, "SetResult");
    EXPECT_TRUE(sim::frames_written().empty());
    // One bad item refuses the whole request, naming it.
    r = set(
        ordered_json::array({{{"setting", "master"}, {"value", -20}}, {{"setting", "out 2 volume"}, {"value", 5}}}));
    EXPECT_EQ(r.status, 422);
    fits(r, "Error");
    EXPECT_EQ(r.json["error"]["path"], "changes/1");
    r = set(ordered_json::array({{{"setting", "out 2 loudness"}, {"value", 1}}}));
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.json["error"]["type"], "invalid_setting");
    EXPECT_TRUE(sim::frames_written().empty());
    // A good one reaches the box and is one undo step.
    r = set(
        ordered_json::array({{{"setting", "out 2 volume"}, {"value", -30}}, {{"setting", "master"}, {"value", -20}}}));
    EXPECT_EQ(r.status, 200) << r.body;
    fits(r, "SetResult");
    EXPECT_EQ(session->box().value("channels/1/Vol"), -30.0);
    EXPECT_EQ(box_master(), -20.0);
    EXPECT_TRUE(control->undo_ab()->history().can_undo());
}

TEST_F(ApiOnTheBox, UndoRedoPresetRecallAndBackupRestore)
{
    ASSERT_EQ(box_master(), -20.0);
    ASSERT_EQ(set(ordered_json::array({{{"setting", "master"}, {"value", -25}}})).status, 200);
    Response r = call("POST", "/api/v1/undo");
    EXPECT_EQ(r.status, 200) << r.body;
    fits(r, "UndoResult");
    EXPECT_EQ(box_master(), -20.0);
    r = call("POST", "/api/v1/redo");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(box_master(), -25.0);
    r = call("POST", "/api/v1/redo");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json["error"]["type"], "nothing_to_redo");

    r = call("POST", "/api/v1/presets/2/recall");
    EXPECT_EQ(r.status, 200) << r.body;
    fits(r, "RecallResult");
    EXPECT_TRUE(r.json.contains("backup"));
    EXPECT_EQ(call("POST", "/api/v1/presets/7/recall").status, 404);

    const Response list = call("GET", "/api/v1/backups");
    ASSERT_GE(list.json["backups"].size(), 1u);
    fits(list, "Backups");
    // Backup 1 is the box before the recall; with the limits off it is
    // restored whatever its volumes.
    ASSERT_TRUE(run_until([&] { return session->state_current() && !control->read_scheduled(); }, 15000));
    session->set_remote_limits(std::nullopt);
    r = call("POST", "/api/v1/backups/1/restore");
    EXPECT_EQ(r.status, 200) << r.body;
    fits(r, "RestoreResult");
    EXPECT_EQ(call("POST", "/api/v1/backups/99/restore").status, 404);
}

// --- the limits, on every remote path

TEST_F(ApiOnTheBox, TheLimitsHoldOnEveryRemotePathAndNotForTheWindow)
{
    ASSERT_EQ(set(ordered_json::array(
                      {{{"setting", "master"}, {"value", -30}}, {{"setting", "out 3 volume"}, {"value", -20}}}))
                  .status,
              200);
    const struct {
        const char* setting;
        double value;
        const char* path;
        const char* limit;
    } refused[] = {{"master", -5, "masterVol", "master_ceiling_db"},
                   {"master", -23, "masterVol", "largest_step_db"},
                   {"out 3 volume", -3, "channels/2/Vol", "output_ceiling_db"}};
    for (const auto& c : refused)
        for (bool dry : {true, false}) {
            const Response r = set(ordered_json::array({{{"setting", c.setting}, {"value", c.value}}}), dry);
            EXPECT_EQ(r.status, 422) << r.body;
            fits(r, "Error");
            EXPECT_EQ(r.json["error"]["type"], "limit");
            EXPECT_EQ(r.json["error"]["path"], c.path);
            EXPECT_EQ(r.json["error"]["limit"], c.limit);
        }
    EXPECT_EQ(box_master(), -30.0);
    // Down is always allowed, even above a ceiling (OUT 1 starts at 0 dB).
    EXPECT_EQ(set(ordered_json::array({{{"setting", "out 1 volume"}, {"value", -3}}})).status, 200);
    // The command line through the window and every kind of job of a local
    // client meet the same check in the session.
    EXPECT_TRUE(session->send_request("masterVol=-5", Origin::CommandLine).refusal.refused());
    EXPECT_TRUE(session->send_sequence({"masterVol=-5"}, Origin::Remote, "x").refusal.refused());
    EXPECT_TRUE(session->send_bulk(session->config_document(), Origin::Remote, "x").ok());  // no volume rises
    ordered_json loud = session->config_document();
    loud["context"]["masterVol"] = 0.0;
    EXPECT_EQ(session->send_bulk(loud, Origin::CommandLine, "x").refusal.limit, "master_ceiling_db");
    // The page is the person at the window: never limited.
    bool done = false;
    control->apply_change("masterVol=-2", Origin::Page, [&](const Outcome& o) { done = o.ok(); });
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_EQ(box_master(), -2.0);
    // Undo through the API would take the master up by 18 dB: refused.
    ASSERT_TRUE(run_until([&] { return control->undo_ab()->history().can_undo(); }));
    control->apply_change("masterVol=-40", Origin::Page, [&](const Outcome&) {});
    ASSERT_TRUE(run_until([&] { return box_master() == -40.0; }));
    run_until([] { return false; }, 800);  // past the gesture gap: its own step
    const Response u = call("POST", "/api/v1/undo");
    EXPECT_EQ(u.status, 422) << u.body;
    EXPECT_EQ(u.json["error"]["type"], "limit");
    EXPECT_EQ(u.json["error"]["path"], "masterVol");
    EXPECT_EQ(box_master(), -40.0);
}

TEST_F(ApiOnTheBox, ABackupAboveTheCeilingIsNotRestoredAndARecalledPresetComesDown)
{
    // The box as it starts (everything at 0 dB) is backed up, then turned down.
    BoxBackups backups(session.get(), std::filesystem::path(dir.path().toStdString()));
    ASSERT_TRUE(backups.write("loud").ok);
    ASSERT_EQ(set(ordered_json::array({{{"setting", "master"}, {"value", -30}}})).status, 200);
    const Response r = call("POST", "/api/v1/backups/1/restore");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json["error"]["path"], "masterVol");
    EXPECT_EQ(r.json["error"]["limit"], "largest_step_db");
    EXPECT_EQ(box_master(), -30.0);
    // A preset cannot be checked before it is on the box: its volumes come
    // down to the ceilings once it has been read back.
    // Preset 5 has the master at -8 dB and OUT 1 at 0 dB.
    EXPECT_EQ(call("POST", "/api/v1/presets/5/recall").status, 200);
    ASSERT_TRUE(run_until(
        [] {
            const sim::BoxState st = sim::box_state();
            bool quiet = st.live.master_vol_code == 900;
            for (const auto& ch : st.live.channels)
                quiet = quiet && ch.vol_code <= 940;
            return quiet;
        },
        15000));
}

// --- token, host and origin

TEST_F(ApiOnTheBox, TokenHostAndOriginAreChecked)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const struct {
        std::string text;
        int status;
        const char* type;
    } cases[] = {
        {"GET /api/v1/status HTTP/1.1\r\n" + host + "\r\n", 401, "unauthorized"},
        {"GET /api/v1/status HTTP/1.1\r\n" + host + "Authorization: Bearer " + std::string(64, 'b') + "\r\n\r\n", 401,
         "unauthorized"},
        {"GET /api/v1/status?token=" + K_TOKEN + " HTTP/1.1\r\n" + host + "\r\n", 401, "unauthorized"},
        {"GET /api/v1/status HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " + K_TOKEN + "\r\n\r\n", 403,
         "forbidden_host"},
        {"GET /api/v1/status HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nAuthorization: Bearer " + K_TOKEN +
             "\r\n\r\n",
         403, "forbidden_origin"},
        {"GET /api/v1/events?token=" + K_TOKEN + " HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n",
         403, "forbidden_origin"},
        {"GET /api/v1/events HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n",
         401, "unauthorized"},
    };
    for (const auto& c : cases) {
        const Response r = http_exchange(port, c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.json["error"]["type"], c.type) << r.body;
        fits(r, "Error");
    }
    // Through a real WebSocket client: a page's origin is refused, a script
    // without one is let in; an allowed origin is let in.
    WsClient page(QStringLiteral("http://evil.example"));
    page.open(port, "?token=" + K_TOKEN);
    ASSERT_TRUE(run_until([&] { return page.closed || page.connected; }));
    EXPECT_FALSE(page.connected);
    WsClient script;
    open_events(script);
    api->set_allowed_origins({"http://trusted.example"});
    WsClient trusted(QStringLiteral("http://trusted.example"));
    open_events(trusted);
}

// --- events from every face

TEST_F(ApiOnTheBox, EventsFromEveryFace)
{
    WsClient c;
    open_events(c);
    EXPECT_EQ(checker.check(c.got[0], "Event"), "");
    EXPECT_EQ((*c.find("state"))["document"], session->config_document());
    auto change_from = [&](const std::string& origin) {
        return run_until([&] {
            for (const auto& e : c.got)
                if (e.value("type", "") == "change" && e.value("origin", "") == origin)
                    return true;
            return false;
        });
    };
    ASSERT_EQ(set(ordered_json::array({{{"setting", "master"}, {"value", -20}}})).status, 200);
    EXPECT_TRUE(change_from("api"));
    control->apply_change("channel-1-Vol=-30", Origin::Page);
    EXPECT_TRUE(change_from("page"));
    session->send_request("channel-2-Vol=-31", Origin::CommandLine);
    EXPECT_TRUE(change_from("cli"));
    // What only the box says (a change made at the box itself) comes with
    // the next read.
    sim::BoxState st = sim::box_state();
    st.live.master_vol_code = 700;
    sim::set_box_state(st);
    session->read_state(DeviceSession::ReadScope::Whole);
    EXPECT_TRUE(change_from("box"));
    sim::unplug();
    EXPECT_TRUE(run_until([&] { return c.find("connection") != nullptr; }));
    sim::replug();
    EXPECT_TRUE(run_until([&] {
        int n = 0;
        for (const auto& e : c.got)
            n += e.value("type", "") == "connection";
        return n >= 2;
    }));
    for (const auto& e : c.got)
        EXPECT_EQ(checker.check(e, "Event"), "") << e.dump();
}

TEST_F(ApiOnTheBox, MetersOnlyToClientsThatAskAtTheirRate)
{
    WsClient asks, quiet;
    open_events(asks);
    open_events(quiet);
    asks.ws.sendTextMessage(QStringLiteral("{\"meters\": {\"interval_ms\": 20}}"));
    ASSERT_TRUE(run_until([&] { return asks.find("meters_subscribed") != nullptr; }));
    EXPECT_EQ((*asks.find("meters_subscribed"))["interval_ms"], LocalApi::K_MIN_METER_INTERVAL_MS);
    ASSERT_TRUE(run_until([&] {
        session->poll_meters();
        return asks.find("meters") != nullptr;
    }));
    EXPECT_EQ(checker.check(*asks.find("meters"), "Event"), "");
    EXPECT_EQ(quiet.find("meters"), nullptr);
    for (const char* bad : {"[", "{\"meters\": \"x\"}", "{}", "{\"meters\": {\"interval_ms\": -1}}"}) {
        const std::size_t before = quiet.got.size();
        quiet.ws.sendTextMessage(QString::fromUtf8(bad));
        ASSERT_TRUE(run_until([&] { return quiet.find("error", before) != nullptr; }));
        EXPECT_EQ(checker.check(*quiet.find("error", before), "Event"), "");
    }
}

// --- hostile clients

TEST_F(ApiOnTheBox, HostileRequestsGetTypedAnswersAndNoServerError)
{
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "[";
    const struct {
        std::string text;
        int status;
    } cases[] = {
        {request("GET", "/api/v1/status", {}, "X: " + std::string(9000, 'a') + "\r\n"), 431},
        {request("POST", "/api/v1/set", std::string(70000, ' ')), 413},
        {request("POST", "/api/v1/set", "{\"changes\":" + deep + "}"), 413},
        {request("POST", "/api/v1/set", "{\"changes\": [}"), 400},
        {request("POST", "/api/v1/set", "[]"), 400},
        {request("POST", "/api/v1/set", "{\"changes\": [{\"setting\": 1, \"value\": 2}]}"), 400},
        {request("POST", "/api/v1/set", "{\"changes\": [{\"setting\": \"master\", \"value\": null}]}"), 422},
        {request("POST", "/api/v1/set", "{\"changes\": [], \"dry_run\": 1}"), 400},
        {request("GET", "/api/v1/set"), 405},
        {request("DELETE", "/api/v1/box"), 405},
        {request("GET", "/api/v1/nothing"), 404},
        {request("GET", "/elsewhere"), 404},
        {request("POST", "/api/v1/presets/0/recall"), 404},
        {request("POST", "/api/v1/presets/99999999999/recall"), 404},
        {"GARBAGE\r\n\r\n", 400},
        {"GET /api/v1/status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        const Response r = http_exchange(port, c.text);
        EXPECT_EQ(r.status, c.status) << c.text.substr(0, 120);
        fits(r, "Error");
    }
    // The server is still there.
    EXPECT_EQ(call("GET", "/api/v1/status").status, 200);
}

TEST_F(ApiOnTheBox, SlowHalfOpenAndTooManyClientsAreLetGo)
{
    // A request that never ends, and a connection that never sends.
    const Response slow = http_exchange(port, "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_EQ(slow.status, 408);
    const Response silent = http_exchange(port, "");
    EXPECT_EQ(silent.status, 408);
    EXPECT_TRUE(run_until([&] { return api->client_count() == 0; }));

    LocalApi::Limits l = api->limits();
    l.max_clients = 3;
    l.request_timeout_ms = 10000;
    api->set_limits(l);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(run_until([&] { return api->client_count() == 3; }));
    const Response r = call("GET", "/api/v1/status");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json["error"]["type"], "too_many_clients");
    held.clear();
    EXPECT_TRUE(run_until([&] { return api->client_count() == 0; }));
    EXPECT_EQ(call("GET", "/api/v1/status").status, 200);
}

TEST_F(ApiOnTheBox, AHundredClientsAtOnce)
{
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<WsClient>());
        clients.back()->open(port, "?token=" + K_TOKEN);
    }
    ASSERT_TRUE(run_until(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->find("state") != nullptr; });
        },
        30000));
    EXPECT_EQ(api->event_client_count(), 100);
    // And a hundred requests at once, while the hundred listen.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    std::vector<std::string> answers(20);
    const std::string text = request("GET", "/api/v1/status");
    for (int i = 0; i < 20; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        sockets.back()->write(text.data(), qint64(text.size()));
    }
    ASSERT_TRUE(run_until(
        [&] {
            bool all = true;
            for (int i = 0; i < 20; ++i) {
                const QByteArray b = sockets[std::size_t(i)]->readAll();
                answers[std::size_t(i)].append(b.constData(), std::size_t(b.size()));
                Response r;
                all = all && complete(answers[std::size_t(i)], r) && r.status == 200;
            }
            return all;
        },
        30000));
    ASSERT_EQ(set(ordered_json::array({{{"setting", "master"}, {"value", -20}}})).status, 200);
    EXPECT_TRUE(run_until(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->find("change") != nullptr; });
        },
        30000));
}

// --- the remembered setting: orvolo-cli api on|off and the window follow one file

TEST_F(ApiOnTheBox, TheCommandLineTurnsTheWindowsApiOnAndOff)
{
    api.reset();
    session->set_remote_limits(std::nullopt);
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    const std::filesystem::path folder = std::filesystem::path(appdata.path().toStdString()) / "Orvolo";
    std::filesystem::create_directories(folder);
    ApiSettings s;
    s.port = 0;  // filled in below with a free one
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        s.port = probe.serverPort();
    }
    ASSERT_EQ(write_api_settings(s, folder), "");
    LocalApiHost host(control.get(), folder);
    EXPECT_FALSE(host.running());
    EXPECT_FALSE(session->remote_limits().has_value());

    std::ostringstream out, err;
    ASSERT_EQ(cli::run(std::vector<std::string>{"--json", "api", "on"}, out, err), 0) << err.str();
    ASSERT_TRUE(run_until([&] { return host.running(); }));
    const ordered_json said = ordered_json::parse(out.str());
    EXPECT_EQ(said["ok"], true);
    EXPECT_EQ(said["url"], api_url(s.port));
    EXPECT_EQ(said["token"], host.token().toStdString());
    EXPECT_TRUE(session->remote_limits().has_value());
    // The token it printed opens the API; the token file is the user's alone.
    port = quint16(s.port);
    const std::string text = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
        said["token"].get<std::string>() + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(http_exchange(port, text).status, 200);
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(folder / K_API_TOKEN_FILE).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    std::ostringstream out2;
    ASSERT_EQ(cli::run(std::vector<std::string>{"api", "off"}, out2, err), 0);
    ASSERT_TRUE(run_until([&] { return !host.running(); }));
    EXPECT_FALSE(session->remote_limits().has_value());
    qunsetenv("APPDATA");
}

TEST_F(ApiOnTheBox, AWebSocketThatNeverAnswersPingsIsLetGo)
{
    LocalApi::Limits l = api->limits();
    l.ws_ping_ms = 100;
    l.ws_pong_timeout_ms = 300;
    api->set_limits(l);
    ASSERT_TRUE(api->start(0));
    port = api->port();
    // A client that does the handshake by hand and then reads nothing and
    // answers nothing (a half-open peer looks the same from here).
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(run_until([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    const std::string hello = "GET /api/v1/events?token=" + K_TOKEN +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    s.write(hello.data(), qint64(hello.size()));
    ASSERT_TRUE(run_until([&] { return api->event_client_count() == 1; }));
    EXPECT_TRUE(run_until([&] { return api->event_client_count() == 0; }));
    EXPECT_TRUE(run_until([&] { return s.state() == QAbstractSocket::UnconnectedState; }));
}
