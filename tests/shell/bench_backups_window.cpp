// Opening the Backups window over 100 large backups (a benchmark program, not
// a test; run by hand): 100 configuration files of about 3.9 MB each.  Prints
// how long the window takes to show, how long until every file has been
// read, and the resident memory before, while open and after it closed; then
// the same for reading every backup before the window shows (as the window
// did before it read the files lazily).
//   QT_QPA_PLATFORM=offscreen bench_backups_window [count] [--eager]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "backup_store.h"
#include "backups_window.h"
#include "document.h"
#include "utils.h"

namespace {

double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A whole configuration (one channel) with a list of numbers that brings the
// file to about 3.9 MB.
std::string large_backup_text(int shift)
{
    ordered_json ctx = {{"masterVol", -10.0 - shift}, {"masterMute", 0}, {"DelayUnit", 0}};
    ordered_json padding = ordered_json::array();
    for (int i = 0; i < 430000; ++i)
        padding.push_back(0.125 + (i % 1000) / 1000.0);
    ctx["padding"] = std::move(padding);
    return ordered_json{{"context", ctx}}.dump();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    QTemporaryDir home;
    BackupStore store(path_from_utf8(home.path().toStdString()));
    std::filesystem::create_directories(store.folder());
    const std::string text = large_backup_text(0);
    for (int i = 0; i < count; ++i) {
        BackupTime t{2026, 12, 1 + i / 24 % 28, i % 24, 0, 0};
        std::ofstream(store.folder() / backup_file_name(t, "bench"), std::ios::binary) << text;
    }
    std::printf("%d backups of %.1f MB\n", count, text.size() / 1048576.0);
    const double before = resident_mb();
    QElapsedTimer clock;
    if (argc > 2 && QByteArray(argv[2]) == "--eager") {
        // Every document read and kept before the window shows.
        clock.start();
        std::vector<ordered_json> documents;
        for (const BackupEntry& e : store.list()) {
            DocumentRead r = store.read(e);
            documents.push_back(std::move(r.document));
        }
        const qint64 eager_ms = clock.elapsed();
        const double eager_mb = resident_mb();
        std::printf("eager: every file read before showing: %lld ms, resident %.0f MB before, %.0f MB after\n",
                    static_cast<long long>(eager_ms), before, eager_mb);
        return 0;
    }

    clock.start();
    auto entries = std::make_shared<const std::vector<BackupEntry>>(store.list());
    auto* w = new BackupsWindow(QString::fromStdString(utf8_from_path(store.folder())), backup_rows(*entries),
                                QString(), [&store, entries](std::size_t i) {
                                    return backup_details(store, (*entries)[i], nullptr, 8);
                                });
    w->show();
    QCoreApplication::processEvents();
    const qint64 shown_ms = clock.elapsed();
    const double open_mb = resident_mb();
    qint64 longest_turn_ms = 0;
    while (!w->details_loaded()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest_turn_ms = std::max(longest_turn_ms, turn.elapsed());
    }
    const qint64 loaded_ms = clock.elapsed();
    const double loaded_mb = resident_mb();
    delete w;
    const double closed_mb = resident_mb();
    std::printf("lazy: shown after %lld ms, every file read after %lld ms (longest turn of the event loop %lld ms)\n",
                static_cast<long long>(shown_ms), static_cast<long long>(loaded_ms),
                static_cast<long long>(longest_turn_ms));
    std::printf("lazy: resident %.0f MB before, %.0f MB when shown, %.0f MB once read, %.0f MB after closing\n",
                before, open_mb, loaded_mb, closed_mb);

    return 0;
}
