// Soak run of the whole program: the real main window, page and HID link
// against the simulated box, treated roughly for a chosen time.  Meters run
// all the time; at random moments the page changes controls, documents go
// through the command sequencer, files are loaded into the box and saved,
// presets are recalled and stored, the box is asked for its state again,
// replies come back broken, and the cable is pulled: at random or exactly
// while a state read, a sequence or a bulk transfer is under way.
//
// Every checkpoint plugs the box back in, waits for the program to settle
// and then checks that nothing is left hanging (flags, timers, queued
// frames, warning boxes), that a fresh state read and a few more changes
// leave the page and the box agreeing on every setting, and that every file
// saved so far is still there, unchanged.  Resources are sampled as it goes.
//
//   soak [--seconds N] [--seed S] [--csv FILE] [--sample SECONDS] [--checkpoint SECONDS] [--page-trace FILE]
//
// Exit status 0 when every check held; the reasons otherwise, on stdout.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "hid_thread.h"
#include "main_window.h"
#include "mirror.h"
#include "render_backend.h"
#include "sim_control.h"
#include "page_box_compare.h"
#include "soak_resources.h"

namespace {

using ordered_json = nlohmann::ordered_json;

struct Options {
    int seconds = 60;
    quint32 seed = 1;
    QString csv;
    int sample_s = 10;
    int checkpoint_s = 30;
    QString page_trace;  // every page call, with the soak's clock, for reading a failure
};

Options parse_options(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--seconds")
            o.seconds = std::atoi(v);
        else if (k == "--seed")
            o.seed = static_cast<quint32>(std::strtoul(v, nullptr, 10));
        else if (k == "--csv")
            o.csv = QString::fromLocal8Bit(v);
        else if (k == "--sample")
            o.sample_s = std::max(1, std::atoi(v));
        else if (k == "--checkpoint")
            o.checkpoint_s = std::max(5, std::atoi(v));
        else if (k == "--page-trace")
            o.page_trace = QString::fromLocal8Bit(v);
        else
            std::printf("soak: unknown option %s ignored\n", k.c_str());
    }
    return o;
}

// Lets the program run for a while without spinning: the soak's own CPU
// time must not hide the program's.
void pause_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    // Windows closed with WA_DeleteOnClose go on the next turn of the outer
    // event loop, which a nested loop has to ask for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class Pred> bool wait_for(Pred pred, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout_ms)
            return false;
        pause_ms(5);
    }
    return true;
}

// Where the cable is pulled when a targeted unplug is armed.
enum class Moment { none, state_read, sequence, bulk };

class Soak {
public:
    Soak(const Options& o) : opt(o), rng(o.seed) { }

    int run();

private:
    // --- set-up
    void start_program();
    // --- one random action
    void act();
    void page_change();
    void send_document();
    void preset(const char* key);
    void load_file();
    void save_file();
    void request_flag(const QString& flag);
    void unplug_now(const char* why);
    void arm_unplug(Moment m);
    void on_frame_written(const std::vector<uint8_t>& f);
    // --- checks
    void checkpoint();
    bool settle(int timeout_ms);
    QString stuck_state() const;
    void check_page_matches_box(const char* when);
    void check_saved_files();
    void check_answers();
    void sample();
    void fail(const QString& what);

    QVariant page_eval(const QString& js, int timeout_ms = 5000, bool* answered = nullptr);
    int rand(int lo, int hi) { return static_cast<int>(rng.bounded(lo, hi + 1)); }

    Options opt;
    QRandomGenerator rng;
    QTemporaryDir appdata;
    QTemporaryDir files;
    std::unique_ptr<HIDThread> link;
    std::unique_ptr<MainWindow> window;
    QElapsedTimer clock;
    FILE* page_trace = nullptr;
    ResourceSampler sampler;

    // Targeted unplug: armed by the main thread, fired from the link thread's
    // write observer, carried out by the main thread.
    std::atomic<int> armed{0};
    std::atomic<bool> fire{false};
    std::atomic<int> bulk_packets{0};
    // The frames most recently written to the box (the link's thread adds,
    // a failed check prints them): time on the soak's clock and the bytes.
    std::mutex written_lock;
    std::deque<std::pair<qint64, std::string>> written;
    qint64 replug_at = -1;

    QString next_file;
    std::map<QString, QByteArray> saved;  // path -> hash of what was saved
    QString pending_save;
    int save_dialogs = 0;

    std::map<std::string, int> counts;
    QStringList failures;
    QStringList boxes;
    WindowHooks hooks;
};

QVariant Soak::page_eval(const QString& js, int timeout_ms, bool* answered)
{
    QVariant out;
    auto done = std::make_shared<bool>(false);
    auto value = std::make_shared<QVariant>();
    window->web_view()->page()->runJavaScript(js, [done, value](const QVariant& v) {
        *value = v;
        *done = true;
    });
    const bool ok = wait_for([&] { return *done; }, timeout_ms);
    if (answered)
        *answered = ok;
    return ok ? *value : QVariant();
}

void Soak::fail(const QString& what)
{
    const QString line = QStringLiteral("[%1 s] %2").arg(clock.elapsed() / 1000).arg(what);
    std::printf("soak: FAILED %s\n", line.toUtf8().constData());
    std::fflush(stdout);
    failures << line;
}

void Soak::start_program()
{
    qputenv("APPDATA", appdata.path().toUtf8());
    link = std::make_unique<HIDThread>(1240, 205);
    window = std::make_unique<MainWindow>(link.get());
    if (!opt.page_trace.isEmpty()) {
        page_trace = std::fopen(opt.page_trace.toLocal8Bit().constData(), "w");
        if (page_trace)
            QObject::connect(window.get(), &MainWindow::pageCall, [this](const QString& code) {
                if (!code.startsWith(QLatin1String("getData")))
                    std::fprintf(page_trace, "%lld %s\n", static_cast<long long>(clock.elapsed()),
                                 code.toUtf8().constData());
            });
        else
            std::printf("soak: cannot write %s\n", opt.page_trace.toLocal8Bit().constData());
    }
    window->set_ref_curve_file(appdata.filePath(QStringLiteral("saved_ref_curve.json")));
    // A user who answers Yes to every question; every box is counted.
    hooks.message_box = [this](int, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" | ") + text.left(120);
        return static_cast<int>(QMessageBox::Yes);
    };
    // The preview before a file load: the user looks and applies.
    hooks.preview = [this](const QStringList&, bool) {
        ++counts["load preview"];
        return true;
    };
    hooks.file_dialog = [this](bool save, const QString&) {
        if (save) {
            // Each save gets a name of its own, whenever the page's dump arrives.
            pending_save = files.filePath(QStringLiteral("saved-%1.json").arg(++save_dialogs));
            return pending_save;
        }
        return next_file;
    };
    window->set_hooks(hooks);
    QObject::connect(window.get(), &MainWindow::initialDataSent, [this] {
        ++counts["state read"];
        if (armed == int(Moment::state_read))
            fire = true;  // pulled while the 42 reads go out
    });
    sim::set_write_observer([this](const std::vector<uint8_t>& f) { on_frame_written(f); });
    window->show();
    link->start();
}

void Soak::on_frame_written(const std::vector<uint8_t>& f)
{
    if (f.empty())
        return;
    if (f[0] < 0xAA || f[0] > 0xB4) {  // read requests (state, meters, names) are left out
        static const char* hex = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < f.size() && i < 12; ++i) {
            text += hex[f[i] >> 4];
            text += hex[f[i] & 15];
        }
        std::lock_guard<std::mutex> lock(written_lock);
        written.emplace_back(clock.elapsed(), text);
        if (written.size() > 60)
            written.pop_front();
    }
    if (f[0] == 215)
        ++bulk_packets;
    const int m = armed.load();
    if (m == int(Moment::bulk) && f[0] == 215 && bulk_packets.load() == 7)
        fire = true;
}

// --- actions

// The mix keeps the frames a box that is silent on parameter frames can
// take (ten a second, one per link pass) above what the actions produce on
// average, so that the queue drains between bursts as it would for a user.
void Soak::act()
{
    const int r = rand(0, 99);
    if (r < 62)
        page_change();
    else if (r < 65)
        send_document();
    else if (r < 69)
        preset("presetLoad");
    else if (r < 71)
        preset("presetSave");
    else if (r < 75)
        load_file();
    else if (r < 78)
        save_file();
    else if (r < 79)
        request_flag(QStringLiteral("dspReload=1"));
    else if (r < 82)
        window->send_initial_data();
    else if (r < 88)
        unplug_now("random");
    else if (r < 95)
        arm_unplug(static_cast<Moment>(rand(1, 3)));
    else {
        sim::inject_garbage_replies(rand(1, 3));
        sim::inject_short_replies(rand(0, 2), rand(1, 63));
        ++counts["broken replies"];
    }
}

// A user's change through the page's own change functions; none while the
// page is masked, since the user cannot reach the controls then.
void Soak::page_change()
{
    const int n = rand(0, 7);
    QString js;
    switch (rand(0, 5)) {
    case 0: {
        const double v = -rand(0, 600) / 10.0;
        js = QStringLiteral("a.sendChannel(%1,'Vol',%2,'%3')").arg(n).arg(v).arg(v, 0, 'f', 1);
        break;
    }
    case 1:
        js = QStringLiteral("a.sendChannel(%1,'Mute',%2,'%2')").arg(n).arg(rand(0, 1));
        break;
    case 2:
        js = QStringLiteral("a.sendChannel(%1,'Phase',%2,'%2')").arg(n).arg(rand(0, 1));
        break;
    case 3: {
        const double g = rand(-120, 120) / 10.0;
        js = QStringLiteral("a.sendBand(%1,%2,'gain',%3,'%4')").arg(n).arg(rand(0, 7)).arg(g).arg(g, 0, 'f', 1);
        break;
    }
    case 4: {
        const int f = rand(20, 20000);
        js = QStringLiteral("a.sendBand(%1,%2,'freq',%3,'%3')").arg(n).arg(rand(0, 7)).arg(f);
        break;
    }
    default: {
        const double v = -rand(0, 600) / 10.0;
        js = QStringLiteral("(a.state.masterVol=%1, O.requests.set('masterVol','%2'))").arg(v).arg(v, 0, 'f', 1);
    }
    }
    const QVariant sent = page_eval(
        QStringLiteral(
            "(function(){var O=window.Orvolo,a=O.app; if(O.requests.isHeld()) return false; %1; return true;})()")
            .arg(js));
    ++counts[sent.toBool() ? "page change" : "page change refused (masked)"];
}

// What the EQ import and the preset manager hand to the sequencer: band
// settings of a few channels.
void Soak::send_document()
{
    ordered_json channels = ordered_json::array();
    const int first = rand(0, 7), count = rand(1, 2);
    for (int c = first; c < std::min(8, first + count); ++c) {
        ordered_json bands = ordered_json::array();
        for (int b = 0; b < 8; ++b)
            bands.push_back({{"id", b},
                             {"gain", rand(-60, 60) / 10.0},
                             {"freq", rand(20, 20000)},
                             {"q", rand(5, 80) / 10.0},
                             {"filter", rand(0, 2)},
                             {"enable", rand(0, 1)}});
        channels.push_back({{"id", c}, {"band", bands}});
    }
    ordered_json doc;
    doc["context"]["channels"] = channels;
    if (armed == int(Moment::sequence))
        QTimer::singleShot(rand(30, 250), [this] { fire = true; });
    window->receive_json_from_wiz(QString::fromStdString(doc.dump()));
    ++counts["sequence"];
}

void Soak::preset(const char* key)
{
    ordered_json doc;
    doc["context"]["version"] = "0.01";
    doc["context"][key] = rand(1, 6);
    window->receive_json_from_wiz(QString::fromStdString(doc.dump()));
    ++counts[key];
}

void Soak::load_file()
{
    next_file = files.filePath(QStringLiteral("load-%1.json").arg(counts["file load"]));
    QFile f(next_file);
    if (!f.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1").arg(next_file));
        return;
    }
    f.write(QByteArray::fromStdString(random_configuration(rng).dump(4)));
    f.close();
    window->load_json_from_pc();
    ++counts["file load"];
}

void Soak::save_file()
{
    request_flag(QStringLiteral("__save__"));
}

// A button of the page that sends a request on its own (DSP reload, save).
void Soak::request_flag(const QString& flag)
{
    const QString js = flag == QLatin1String("__save__")
        ? QStringLiteral("Orvolo.requests.flag(function(){return Orvolo.dumpRequest(Orvolo.app);}, 'dump')")
        : QStringLiteral("Orvolo.requests.flag('%1')").arg(flag);
    page_eval(js + QStringLiteral("; true"));
    ++counts[flag == QLatin1String("__save__") ? "save" : "DSP reload"];
}

void Soak::unplug_now(const char* why)
{
    if (!sim::plugged())
        return;
    sim::unplug();
    replug_at = clock.elapsed() + rand(100, 4000);
    ++counts[std::string("unplug ") + why];
}

void Soak::arm_unplug(Moment m)
{
    armed = int(m);
    bulk_packets = 0;
    switch (m) {
    case Moment::state_read:
        window->send_initial_data();
        break;
    case Moment::sequence:
        send_document();
        break;
    case Moment::bulk:
        load_file();
        break;
    case Moment::none:
        break;
    }
}

// --- checks

QString Soak::stuck_state() const
{
    QStringList s;
    if (window->snapshot().ignore_handle_data)
        s << "ignore_handle_data";
    if (window->snapshot().preset_load_in_progress)
        s << "preset_load_in_progress";
    if (window->snapshot().wizard_applying)
        s << "wizard_applying";
    if (window->snapshot().autoeq_apply_active)
        s << "autoeq_apply_active";
    if (window->device_session()->sequence_running())
        s << "sequence running";
    if (window->device_session()->in_ignore_window())
        s << "ignore window running";
    if (window->snapshot().read_scheduled)
        s << "preset_load_timer running";
    if (!window->snapshot().polling)
        s << "poll_timer stopped";
    if (window->snapshot().disconnect_warning_shown)
        s << "disconnect warning still shown";
    if (!link->is_connected())
        s << "link not connected";
    return s.join(QStringLiteral(", "));
}

bool Soak::settle(int timeout_ms)
{
    armed = int(Moment::none);
    fire = false;
    if (!sim::plugged()) {
        sim::replug();
        replug_at = -1;
    }
    return wait_for([&] { return stuck_state().isEmpty(); }, timeout_ms);
}

void Soak::check_answers()
{
    bool answered = false;
    const QVariant v = page_eval(QStringLiteral("typeof getData === 'function' ? 2 + 3 : -1"), 5000, &answered);
    if (!answered || v.toInt() != 5)
        fail(QStringLiteral("the page did not answer within 5 s"));
}

// The last change may still be between the page's poll and the wire: a
// difference counts only when it lasts for two seconds.
void Soak::check_page_matches_box(const char* when)
{
    std::vector<std::string> differences;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt)
            pause_ms(500);
        const QVariant v = page_eval(QStringLiteral("JSON.stringify(Orvolo.configDocument(Orvolo.app.state))"));
        ordered_json page;
        try {
            page = ordered_json::parse(v.toString().toStdString());
        } catch (const std::exception& e) {
            differences = {std::string("page document unreadable: ") + e.what()};
            continue;
        }
        differences = compare_page_with_box(page, sim::box_state());
        // The program's own model of the box must agree with the box too.
        if (window->device_session()->state_current())
            for (const std::string& d : compare_page_with_box(window->device_session()->config_document(), sim::box_state()))
                differences.push_back("model: " + d);
        if (differences.empty())
            return;
    }
    for (const std::string& d : differences)
        fail(QStringLiteral("%1: %2").arg(when, QString::fromStdString(d)));
    if (differences.empty())
        return;
    // What a reader of the failure needs: what the page still holds back and
    // what the program's own copy of the bands says.
    const QVariant keys = page_eval(QStringLiteral("JSON.stringify(Orvolo.requests.pendingKeys())"));
    std::printf("soak:   page changes not yet sent: %s\n", keys.toString().toUtf8().constData());
    {
        std::lock_guard<std::mutex> lock(written_lock);
        std::printf("soak:   last frames written (soak clock ms, first bytes):\n");
        for (const auto& [at, text] : written)
            std::printf("soak:     %8lld %s\n", static_cast<long long>(at), text.c_str());
    }
    const auto& bands = mirror().latest_acad_data;
    if (bands.contains("context") && bands["context"].contains("channels"))
        for (const auto& ch : bands["context"]["channels"])
            std::printf("soak:   program's bands: %s\n", ch.dump().c_str());
    std::fflush(stdout);
}

void Soak::check_saved_files()
{
    for (const auto& [path, hash] : saved) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("saved file %1 is gone").arg(path));
            continue;
        }
        if (QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) != hash)
            fail(QStringLiteral("saved file %1 changed").arg(path));
    }
}

void Soak::checkpoint()
{
    ++counts["checkpoint"];
    if (!settle(20000)) {
        fail(QStringLiteral("not settled 20 s after the box came back: %1").arg(stuck_state()));
        return;
    }
    check_answers();
    // Windows left open: only the main window may be visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != window.get())
            fail(QStringLiteral("window left open: %1 \"%2\"").arg(w->metaObject()->className(), w->windowTitle()));
    // A save asked for before the checkpoint has been written by now.
    if (!pending_save.isEmpty()) {
        QFile f(pending_save);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray data = f.readAll();
            if (ordered_json::accept(data.toStdString()))
                saved[pending_save] = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
            else
                fail(QStringLiteral("saved file %1 is not JSON").arg(pending_save));
        }
        pending_save.clear();
    }
    check_saved_files();

    // What the sequence and the page handed to the link before now goes out
    // first; with a box that does not answer parameter frames that takes
    // one link pass (100 ms) per frame.
    if (!wait_for([&] { return link->queued_frames() == 0; }, 120000)) {
        fail(QStringLiteral("the link queue did not drain in 2 minutes: %1 frames").arg(link->queued_frames()));
        return;
    }
    // A fresh state read: the page shows the box.
    const int reads = counts["state read"];
    window->send_initial_data();
    if (!wait_for([&] { return counts["state read"] > reads; }, 5000) || !settle(15000)) {
        fail(QStringLiteral("the state read at the checkpoint did not finish: %1").arg(stuck_state()));
        return;
    }
    if (!wait_for([&] { return link->queued_frames() == 0; }, 10000))
        fail(QStringLiteral("state read not drained: %1 frames still queued").arg(link->queued_frames()));
    pause_ms(300);
    check_page_matches_box("after a state read");
    // A few more changes: the box follows the page.
    for (int i = 0; i < 6; ++i) {
        page_change();
        pause_ms(rand(20, 150));
    }
    // The page hands them over at its next poll; the link writes one frame
    // per pass.
    pause_ms(300);
    if (!wait_for([&] { return link->queued_frames() == 0; }, 10000))
        fail(QStringLiteral("changes not drained: %1 frames still queued").arg(link->queued_frames()));
    pause_ms(200);
    check_page_matches_box("after page changes");
}

void Soak::sample()
{
    // The simulated box keeps the last frames each way for tests that ask;
    // nothing here does, and the figures are the program's, not the box's.
    sim::clear_frame_log();
    ResourceSample s = sampler.take();
    // The page's own heap (Chromium's coarse figure) tells the page's growth
    // from the rest of the web engine's.
    bool answered = false;
    const QVariant js =
        page_eval(QStringLiteral("performance.memory ? performance.memory.usedJSHeapSize : -1"), 2000, &answered);
    if (answered && js.toDouble() >= 0)
        s.page_js_mb = js.toDouble() / 1048576.0;
    sampler.write_csv_row(opt.csv, clock.elapsed() / 1000.0, s,
                          counts["page change"] + counts["sequence"] + counts["file load"] + counts["presetLoad"],
                          failures.size());
    std::printf("soak: %6.0f s  rss %.1f MB  heap %.1f MB  pss(all) %.1f MB  cpu %.1f %%  fds %d  threads %d  "
                "processes %d  widgets %d  page js %.1f MB\n",
                clock.elapsed() / 1000.0, s.rss_mb, s.heap_mb, s.tree_pss_mb, s.cpu_percent, s.fds, s.threads,
                s.processes, s.widgets, s.page_js_mb);
    std::fflush(stdout);
}

int Soak::run()
{
    start_program();
    clock.start();
    if (!wait_for([&] { return window->snapshot().polling && !window->snapshot().ignore_handle_data; }, 30000)) {
        fail(QStringLiteral("the program did not come up: %1").arg(stuck_state()));
        return 1;
    }
    sampler.write_csv_header(opt.csv);
    sample();
    qint64 next_sample = opt.sample_s * 1000, next_check = opt.checkpoint_s * 1000;
    qint64 next_action = 0;
    const qint64 end = opt.seconds * 1000LL;
    while (clock.elapsed() < end) {
        pause_ms(5);
        const qint64 now = clock.elapsed();
        if (fire.exchange(false)) {
            static const char* names[] = {"", "during a state read", "mid-sequence", "between bulk packets"};
            unplug_now(names[armed.exchange(0)]);
        }
        if (replug_at >= 0 && now >= replug_at) {
            sim::replug();
            replug_at = -1;
        }
        if (now >= next_action) {
            act();
            next_action = now + rand(100, 1000);
        }
        if (now >= next_sample) {
            sample();
            next_sample += opt.sample_s * 1000;
        }
        if (now >= next_check) {
            checkpoint();
            next_check = clock.elapsed() + opt.checkpoint_s * 1000;
        }
    }
    checkpoint();
    sample();

    std::printf("soak: %d s, seed %u\n", opt.seconds, opt.seed);
    for (const auto& [what, n] : counts)
        std::printf("soak:   %-34s %d\n", what.c_str(), n);
    std::printf("soak:   message boxes                      %lld\n", static_cast<long long>(boxes.size()));
    const ResourceTrend t = sampler.trend(opt.seconds >= 600 ? 300.0 : opt.seconds / 3.0);
    std::printf("soak: resident memory %.1f MB at %.0f s, %.1f MB at the end: growth %.1f MB "
                "(malloc heap in use %.1f -> %.1f MB); fds %d -> %d; threads %d -> %d\n",
                t.rss_start_mb, t.start_s, t.rss_end_mb, t.rss_end_mb - t.rss_start_mb, t.heap_start_mb, t.heap_end_mb,
                t.fds_start, t.fds_end, t.threads_start, t.threads_end);
    sim::set_write_observer({});
    window->close();
    link->stop();
    window.reset();
    if (page_trace)
        std::fclose(page_trace);
    link.reset();
    if (!failures.isEmpty()) {
        std::printf("soak: %lld check(s) failed\n", static_cast<long long>(failures.size()));
        return 1;
    }
    std::printf("soak: every check held\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    choose_scene_graph_backend();
    const Options opt = parse_options(argc, argv);
    Soak soak(opt);
    return soak.run();
}
