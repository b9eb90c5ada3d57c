// Timed A/B switches with the real window and the simulated box (a benchmark
// program, not a test: run it by hand under a display, from build/run):
// slots A and B differ in 40 settings; each run switches to the other slot
// and is timed from the switch until the last of its frames has reached
// hid_write, with a box that echoes parameter frames and with a silent one.
//   bench_ab_switch [runs]
#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_window.h"
#include "document_file.h"
#include "render_backend.h"
#include "sim_control.h"
#include "undo_ab.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int K_DIFFERENCES = 40;

void report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s n=%zu min=%.1f ms median=%.1f ms max=%.1f ms\n", what, ms.size(), ms.front(), ms[ms.size() / 2],
                ms.back());
}

std::vector<double> switches(MainWindow& window, HIDThread& link, int runs)
{
    UndoAb& ab = *window.undo_and_ab();
    std::atomic<int> written{0};
    std::atomic<long long> last_ns{0};
    sim::set_write_observer([&](const std::vector<uint8_t>&) {
        ++written;
        last_ns = Clock::now().time_since_epoch().count();
    });
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        written = 0;
        const auto start = Clock::now();
        ab.switch_slot();
        if (!wait_for([&] { return written.load() >= K_DIFFERENCES; }, 20000, 2)) {
            std::printf("run %d: only %d of %d frames written\n", i, written.load(), K_DIFFERENCES);
            break;
        }
        out.push_back((Clock::time_point(Clock::duration(last_ns.load())) - start).count() / 1e6);
        wait_for([&] { return !window.device_session()->sequence_running() && link.queued_frames() == 0; }, 20000);
        wait_for([] { return false; }, 200);
        if (written.load() != K_DIFFERENCES)
            std::printf("run %d: %d frames written, %d expected\n", i, written.load(), K_DIFFERENCES);
    }
    sim::set_write_observer({});
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    choose_scene_graph_backend();
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;

    BenchWindow bench;
    MainWindow& window = bench.window;
    HIDThread& link = bench.link;
    bench.start();
    window.set_polling(false);  // no meter polls among the frames counted
    wait_for([] { return false; }, 300);
    if (!window.device_session()->box().has_settings()) {
        std::printf("the box has not reported its settings\n");
        return 1;
    }

    // Slot A: the box; slot B: 40 band frequencies apart.
    UndoAb& ab = *window.undo_and_ab();
    ab.store(AbSlot::A);
    ordered_json b = ab.ab_slots().read(AbSlot::A).document;
    for (int i = 0; i < K_DIFFERENCES; ++i) {
        ordered_json& band = b["context"]["channels"][std::size_t(i / 5)]["band"][std::size_t(i % 5)];
        band["freq"] = band["freq"].get<int>() == 777 ? 778 : 777;
    }
    const std::string error = write_document_file(ab.ab_slots().file_of(AbSlot::B), b);
    if (!error.empty()) {
        std::printf("slot B not written: %s\n", error.c_str());
        return 1;
    }

    sim::set_param_replies(true, 0);
    report("A/B switch of 40 settings, box answering", switches(window, link, runs));
    sim::set_param_replies(false, 0);
    report("A/B switch of 40 settings, box silent", switches(window, link, runs));
    return 0;
}
