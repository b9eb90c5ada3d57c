// Timed measurements of the live-control roads, with the real page and the
// simulated box (a benchmark program, not a test: run it by hand under a
// display, from build/run):
//   - a page change handed to the dispatch until its frame reaches hid_write,
//     while the meters poll as usual;
//   - the command sequencer's pacing over 200 commands;
//   - how fast the link empties its queue of parameter frames, with a box
//     that stays silent on them and with one that echoes each.
#include <QUrl>
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <vector>

#include "bench_window.h"
#include "parser_html.h"
#include "render_backend.h"
#include "sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p / 100.0 * v.size())) - 1);
    return v[i];
}

void report(const char* what, const std::vector<double>& ms)
{
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    double var = 0;
    for (double x : ms)
        var += (x - mean) * (x - mean);
    std::printf("%-44s n=%zu median=%.2f ms p99=%.2f ms mean=%.2f ms sd=%.2f ms max=%.2f ms\n", what, ms.size(),
                percentile(ms, 50), percentile(ms, 99), mean, std::sqrt(var / ms.size()),
                *std::max_element(ms.begin(), ms.end()));
}

std::vector<double> change_latency(MainWindow& window, int changes)
{
    std::mutex lock;
    std::atomic<int> wanted{-1};
    Clock::time_point seen;
    std::atomic<bool> arrived{false};
    sim::set_write_observer([&](const std::vector<uint8_t>& f) {
        if (f.size() > 5 && f[0] == 240 && f[2] == 2 && ((f[4] << 8) | f[5]) == wanted.load()) {
            std::lock_guard<std::mutex> g(lock);
            seen = Clock::now();
            arrived = true;
        }
    });
    std::vector<double> out;
    for (int i = 0; i < changes; ++i) {
        // A random moment within the meter rhythm.
        QElapsedTimer pause;
        pause.start();
        const int gap = 30 + QRandomGenerator::global()->bounded(120);
        wait_for([&] { return pause.elapsed() >= gap; }, 1000);
        const int code = 500 + (i % 400);
        wanted = code;
        arrived = false;
        const double db = (code - 1000) / 10.0;
        const auto t0 = Clock::now();
        window.handle_data(QStringLiteral("channel-2-Vol=%1").arg(db, 0, 'f', 1));
        if (!wait_for([&] { return arrived.load(); }, 2000)) {
            std::printf("change %d never reached the wire\n", i);
            continue;
        }
        std::lock_guard<std::mutex> g(lock);
        out.push_back(std::chrono::duration<double, std::milli>(seen - t0).count());
    }
    sim::set_write_observer({});
    return out;
}

std::vector<double> sequencer_pacing(MainWindow& window)
{
    std::string doc = R"({"context":{"channels":[)";
    for (int c = 0; c < 5; ++c) {
        doc += std::string(c ? "," : "") + R"({"id":)" + std::to_string(c) + R"(,"band":[)";
        for (int b = 0; b < 8; ++b)
            doc += std::string(b ? "," : "") + R"({"enable":1,"freq":)" + std::to_string(100 + 10 * b) +
                R"(,"gain":1.5,"q":1.0,"filter":0})";
        doc += "]}";
    }
    doc += "]}}";
    std::vector<Clock::time_point> ticks;
    auto conn = QObject::connect(&window, &MainWindow::pageCall, [&](const QString& js) {
        if (js.startsWith(QLatin1String("updateProgressBar(")))
            ticks.push_back(Clock::now());
    });
    window.receive_json_from_wiz(QString::fromStdString(doc));
    wait_for([&] { return !window.device_session()->sequence_running(); }, 30000);
    QObject::disconnect(conn);
    std::printf("sequencer: %zu commands\n", window.device_session()->sequence_requests().size());
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
    return gaps;
}

// Parameter frames handed to the link at once, until the last is on the wire:
// frames per second.  The meter poll is paused meanwhile.
double drain_rate(MainWindow& window, HIDThread& link, int frames)
{
    const auto encoded = parse_data(std::string("channel-2-Vol=-12.5")).first;
    if (encoded.size() != 1) {
        std::printf("drain: the volume item did not give one frame\n");
        return 0;
    }
    window.set_polling(false);
    wait_for([] { return false; }, 300);
    std::atomic<int> written{0};
    Clock::time_point last;
    std::mutex lock;
    sim::set_write_observer([&](const std::vector<uint8_t>& f) {
        if (f.size() > 0 && f[0] == encoded[0][0]) {
            std::lock_guard<std::mutex> g(lock);
            last = Clock::now();
            ++written;
        }
    });
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i)
        link.write(encoded[0]);
    wait_for([&] { return written.load() >= frames; }, frames * 200 + 5000);
    sim::set_write_observer({});
    window.set_polling(true);
    std::lock_guard<std::mutex> g(lock);
    const double s = std::chrono::duration<double>(last - t0).count();
    return written.load() / s;
}

// An auto-EQ result of 8 channels x 8 bands (320 band commands) through the
// sequencer, as the page's autoeq_apply= request hands it over: frames per
// second on the wire, and the time from the end of the progress display to
// the last frame reaching the box (negative: the display went first).
void apply_320(MainWindow& window, bool echo)
{
    sim::set_param_replies(echo, 0);
    std::string doc = R"({"context":{"channels":[)";
    for (int c = 0; c < 8; ++c) {
        doc += std::string(c ? "," : "") + R"({"id":)" + std::to_string(c) + R"(,"band":[)";
        for (int b = 0; b < 8; ++b)
            doc += std::string(b ? "," : "") + R"({"gain":)" + std::to_string(b - 4) + R"(.5,"freq":)" +
                std::to_string(100 + 50 * b + c) + R"(,"q":1.2,"filter":0,"enable":1})";
        doc += "]}";
    }
    doc += "]}}";
    std::mutex lock;
    int frames = 0;
    Clock::time_point first, last, hidden;
    bool hid = false;
    sim::set_write_observer([&](const std::vector<uint8_t>& f) {
        if (f.empty() || f[0] != 251)
            return;
        std::lock_guard<std::mutex> g(lock);
        if (frames++ == 0)
            first = Clock::now();
        last = Clock::now();
    });
    auto conn = QObject::connect(&window, &MainWindow::pageCall, [&](const QString& js) {
        if (js == QLatin1String("hideEQProgress();")) {
            hidden = Clock::now();
            hid = true;
        }
    });
    // As the page hands the result over (percent-encoded).
    window.handle_data(QStringLiteral("autoeq_apply=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(doc))));
    wait_for(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            return hid && frames >= 320;
        },
        120000);
    QObject::disconnect(conn);
    sim::set_write_observer({});
    sim::set_param_replies(false, 0);
    std::lock_guard<std::mutex> g(lock);
    const double secs = std::chrono::duration<double>(last - first).count();
    const double lag = std::chrono::duration<double>(last - hidden).count();
    std::printf("%-44s %d frames, %.1f frames/s, last frame %+.3f s after the progress ended\n",
                echo ? "auto-EQ 320 commands, box echoing" : "auto-EQ 320 commands, box silent", frames, frames / secs,
                lag);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    choose_scene_graph_backend();
    const int changes = argc > 1 ? std::atoi(argv[1]) : 300;

    BenchWindow bench;
    MainWindow& window = bench.window;
    HIDThread& link = bench.link;
    bench.start();

    report("page change -> frame at hid_write", change_latency(window, changes));
    report("sequencer tick interval (200 commands)", sequencer_pacing(window));
    wait_for([&] { return link.queued_frames() == 0; }, 60000);
    std::printf("%-44s %.1f frames/s\n", "link drain, box silent on parameter frames", drain_rate(window, link, 100));
    sim::set_param_replies(true, 0);
    std::printf("%-44s %.1f frames/s\n", "link drain, box echoing parameter frames", drain_rate(window, link, 100));
    sim::set_param_replies(false, 0);
    wait_for([&] { return link.queued_frames() == 0; }, 60000);
    apply_320(window, false);
    apply_320(window, true);
    return 0;
}
