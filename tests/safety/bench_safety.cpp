// Costs of the safety net: the preview of a whole file against the whole
// box (with the requests of the switch), and one backup written to disk.
#include <benchmark/benchmark.h>

#include "backup_store.h"
#include "document_compare.h"
#include "safety_test_support.h"

namespace {

void BM_PreviewWholeFileAgainstBox(benchmark::State& state)
{
    const ordered_json box = full_document(0);
    const ordered_json file = full_document(1);
    for (auto _ : state) {
        const DocumentDiff diff = compare_documents(box, file);
        benchmark::DoNotOptimize(diff);
        if (diff.count() == 0)
            state.SkipWithError("no differences");
    }
}
BENCHMARK(BM_PreviewWholeFileAgainstBox)->Unit(benchmark::kMillisecond);

void BM_SwitchRequestsWholeFile(benchmark::State& state)
{
    const ordered_json box = full_document(0);
    const ordered_json file = full_document(1);
    for (auto _ : state) {
        const DocumentDiff diff = compare_documents(box, file);
        auto requests = difference_requests(diff, box, file);
        benchmark::DoNotOptimize(requests);
    }
}
BENCHMARK(BM_SwitchRequestsWholeFile)->Unit(benchmark::kMillisecond);

void BM_BackupWrite(benchmark::State& state)
{
    TempFolder home("bench");
    BackupStore store(home.path);
    const ordered_json doc = full_document(1);
    std::time_t when = 1800000000;
    for (auto _ : state) {
        const BackupWriteResult w = store.write(doc, "bench", when++);
        if (!w.ok)
            state.SkipWithError(w.error.c_str());
    }
}
BENCHMARK(BM_BackupWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
