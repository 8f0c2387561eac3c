#include <benchmark/benchmark.h>

#include "BenchDeck.h"
#include "server/SnapshotCache.h"

namespace quindle::bench {
namespace {

// Encoding the snapshot of a 1,000-action deck: what every change costs before the broadcast.
void BM_SnapshotEncode1000Actions(benchmark::State& state) {
    BenchDeck deck(1000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        SnapshotCache cache(*deck.config);  // a fresh cache has nothing encoded yet
        auto text = cache.current();
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SnapshotEncode1000Actions)->Unit(benchmark::kMicrosecond);

// The cached path taken by every send between changes.
void BM_SnapshotCached1000Actions(benchmark::State& state) {
    BenchDeck deck(1000);
    SnapshotCache cache(*deck.config);
    cache.current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.current());
    }
}
BENCHMARK(BM_SnapshotCached1000Actions);

}  // namespace
}  // namespace quindle::bench
