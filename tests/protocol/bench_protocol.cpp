// Costs of the hot protocol paths: the meter reply (ten times a second for
// hours), a 40-item request string, and a whole document packed for a bulk
// load; and the cost of hostile requests and documents as they grow (one
// request must cost time in proportion to its length).  Allocations per
// iteration are counted by a global operator new.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>

#include <benchmark/benchmark.h>

#include "document.h"
#include "mirror.h"
#include "parser.h"
#include "parser_html.h"

namespace {

std::atomic<long> g_allocations{0};

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

// Log lines are not what is measured.
struct QuietLog {
    NullBuffer sink;
    std::streambuf* old = std::cout.rdbuf(&sink);
    ~QuietLog() { std::cout.rdbuf(old); }
};

std::string meter_text()
{
    std::vector<int> bytes(64, 0);
    bytes[0] = 174;
    for (int i = 1; i < 25; ++i)
        bytes[i] = (i * 37) % 256;
    bytes[25] = 0x03;
    bytes[26] = 0x84;
    std::ostringstream s;
    s << '[';
    for (std::size_t i = 0; i < bytes.size(); ++i)
        s << (i ? ", " : "") << bytes[i];
    s << ']';
    return s.str();
}

void fill_band_mirror()
{
    ordered_json bands = make_document_with_channels(8);
    for (auto& ch : bands["context"]["channels"])
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back(ordered_json{{"gain", 0}, {"freq", 1000}, {"enable", 0}, {"filter", 0}, {"q", 0.7}});
    mirror().latest_acad_data = bands;
    for (auto& ch : mirror().latest_ab_data["context"]["channels"]) {
        ch["Vol"] = -20.0;
        ch["Mute"] = 0;
        ch["group"] = 0;
    }
}

std::string forty_items()
{
    std::string s;
    for (int c = 0; c < 8; ++c) {
        const std::string ch = "channel-" + std::to_string(c) + "-";
        s += ch + "Vol=-12.5&" + ch + "Mute=0&" + ch + "band-" + std::to_string(c) + "-gain=3.5&" + ch +
            "bandlpfFreq=8000&" + ch + "input-1-inputGain=50&";
    }
    s.pop_back();
    return s;
}

ordered_json whole_document()
{
    ordered_json doc = make_document_with_channels(8);
    auto& ctx = doc["context"];
    ctx["srcSel"] = 1;
    ctx["masterVol"] = -10.0;
    ctx["dBassEnable"] = 1;
    ctx["sBassXovFreq"] = 6;
    int c = 0;
    for (auto& ch : ctx["channels"]) {
        ch["id"] = c;
        ch["chname"] = "Channel " + std::to_string(c++);
        ch["Vol"] = -6.5;
        ch["Delay"] = 1.25;
        ch["input"] = ordered_json::array(
            {{{"inputGain", 100.0}}, {{"inputGain", 0.0}}, {{"inputGain", 0.0}}, {{"inputGain", 0.0}}});
        for (int b = 0; b < 8; ++b)
            ch["band"].push_back(
                ordered_json{{"gain", 1.5}, {"freq", 100 * (b + 1)}, {"q", 1.4}, {"filter", 0}, {"enable", 1}});
        ch["bandlpfFreq"] = 8000;
        ch["bandhpfFreq"] = 40;
    }
    return doc;
}

void BM_MeterReplyDecode(benchmark::State& state)
{
    QuietLog quiet;
    mirror().reset_for_tests();
    const std::string text = meter_text();
    benchmark::DoNotOptimize(parse_url(text));  // the meter document exists from here on
    const long before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_url(text));
    state.counters["allocs/iter"] =
        benchmark::Counter(double(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MeterReplyDecode);

void BM_Encode40Items(benchmark::State& state)
{
    QuietLog quiet;
    mirror().reset_for_tests();
    fill_band_mirror();
    const std::string request = forty_items();
    const long before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_data(request));
    state.counters["allocs/iter"] =
        benchmark::Counter(double(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Encode40Items);

// N copies of an item that never adds a mark (a rejected band, a filter item
// that fails), so every copy is encoded again: time per item must stay flat
// as N grows.
void BM_RepeatedRejectedItems(benchmark::State& state, const std::string& item)
{
    QuietLog quiet;
    mirror().reset_for_tests();
    fill_band_mirror();
    std::string request;
    for (int i = 0; i < state.range(0); ++i)
        request += (i ? "&" : "") + item;
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_data(request));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_RepeatedRejectedItems, band_freq_5, std::string("channel-0-band-0-freq=5"))
    ->RangeMultiplier(2)
    ->Range(512, 4096);
BENCHMARK_CAPTURE(BM_RepeatedRejectedItems, lpf_freq_x, std::string("channel-0-bandlpfFreq=x"))
    ->RangeMultiplier(2)
    ->Range(512, 4096);

// A document nested N deep, refused by the depth limit: the cost must not
// grow with N beyond the limit.
void BM_DeepDocumentRefused(benchmark::State& state)
{
    const std::string text =
        std::string(std::size_t(state.range(0)), '[') + std::string(std::size_t(state.range(0)), ']');
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parse_document(text));
        } catch (const JsonLimitError&) { }
    }
}
BENCHMARK(BM_DeepDocumentRefused)->Arg(1000)->Arg(100000);

void BM_BulkPack(benchmark::State& state)
{
    QuietLog quiet;
    mirror().reset_for_tests();
    const ordered_json doc = whole_document();
    for (auto _ : state)
        benchmark::DoNotOptimize(json_to_binary_bulk(doc, 0));
}
BENCHMARK(BM_BulkPack);

}  // namespace

// The counting operator new hands out malloc memory, so free() is right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

BENCHMARK_MAIN();
