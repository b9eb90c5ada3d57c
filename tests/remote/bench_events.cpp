// How long a change takes to reach WebSocket clients of the local API, on
// the simulated box behind the real link (a benchmark, not a test):
//   reply -> event: from the box's reply being decoded (the session's
//     reportReceived) to the change event at the client, the box's master
//     volume having been changed at the box;
//   page change -> event: from a page's change handed to the operations to
//     the event at the client (the frame's trip over the link included).
// With 1 and with 20 subscribed clients (the time until the last client has
// it).  The clients live in the same process and event loop as the API.
//   bench_events [rounds=200]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <QTemporaryDir>

#include "box_control.h"
#include "control_test_support.h"
#include "local_api.h"
#include "sim_control.h"

using nlohmann::ordered_json;

namespace {

struct Client {
    QWebSocket ws;
    int changes = 0;
    bool state = false;
    qint64 last_ns = 0;
};

void report(const char* what, int clients, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * double(ms.size())))]; };
    std::printf("%-24s clients %2d  n %4zu  median %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", what, clients, ms.size(),
                at(0.5), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    QTemporaryDir dir;
    sim::reset();
    mirror().reset_for_tests();
    RecordingPerson person;
    HIDThread link(1240, 205);
    DeviceSession session(&link);
    BoxControl control(&session, &person, std::filesystem::path(dir.path().toStdString()));
    link.start();
    if (!run_until([&] { return session.is_connected(); }))
        return 1;
    session.read_state(DeviceSession::ReadScope::Whole);
    if (!run_until([&] { return session.state_current(); }))
        return 1;
    LocalApi api(&control, std::filesystem::path(dir.path().toStdString()));
    api.set_token(std::string(64, 'a'));
    if (!api.start(0))
        return 1;
    QElapsedTimer clock;
    clock.start();

    for (int count : {1, 20}) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<Client>();
            Client* p = c.get();
            QObject::connect(&p->ws, &QWebSocket::textMessageReceived, [p, &clock](const QString& text) {
                if (text.startsWith(QLatin1String("{\"type\":\"state\"")))
                    p->state = true;
                else if (text.startsWith(QLatin1String("{\"type\":\"change\""))) {
                    ++p->changes;
                    p->last_ns = clock.nsecsElapsed();
                }
            });
            p->ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events?token=%2")
                                .arg(api.port())
                                .arg(QString(64, QLatin1Char('a')))));
            clients.push_back(std::move(c));
        }
        if (!run_until([&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->state; }); }))
            return 1;
        const auto all_got = [&](int n) {
            return std::all_of(clients.begin(), clients.end(), [n](auto& c) { return c->changes >= n; });
        };
        const auto last_arrival = [&] {
            qint64 t = 0;
            for (auto& c : clients)
                t = std::max(t, c->last_ns);
            return t;
        };

        // reply -> event
        std::vector<double> reply_ms;
        qint64 t0 = 0;
        const auto conn = QObject::connect(&session, &DeviceSession::reportReceived, [&](const Report& r) {
            if (r.cmd == K_CMD_GLOBAL && t0 == 0)
                t0 = clock.nsecsElapsed();
        });
        for (int i = 0; i < rounds; ++i) {
            for (auto& c : clients)
                c->changes = 0;
            sim::BoxState st = sim::box_state();
            st.live.master_vol_code = uint16_t(i % 2 ? 700 : 710);
            sim::set_box_state(st);
            t0 = 0;
            session.read_state(DeviceSession::ReadScope::Summary);
            if (!run_until([&] { return all_got(1); }, 5000)) {
                std::fprintf(stderr, "no event in round %d\n", i);
                return 1;
            }
            reply_ms.push_back(double(last_arrival() - t0) / 1e6);
        }
        QObject::disconnect(conn);
        report("box reply -> event", count, reply_ms);

        // page change -> event
        std::vector<double> page_ms;
        for (int i = 0; i < rounds; ++i) {
            for (auto& c : clients)
                c->changes = 0;
            const qint64 start = clock.nsecsElapsed();
            control.apply_change("channel-1-Vol=" + std::string(i % 2 ? "-30" : "-31"), Origin::Page);
            if (!run_until([&] { return all_got(1); }, 5000)) {
                std::fprintf(stderr, "no event in round %d\n", i);
                return 1;
            }
            page_ms.push_back(double(last_arrival() - start) / 1e6);
        }
        report("page change -> event", count, page_ms);
    }
    link.stop();
    return 0;
}
