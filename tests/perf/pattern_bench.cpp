// What the block pattern and the block checksum cost per byte: the plain
// definition of the pattern (one dependent step per byte), fill_block_fast as
// the program runs it, and fnv1a32.  Prints figures; it is not a test.
//
//   build/tests/perf/pattern_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
#define main bench_main
#include "../../userspace/apps/bench/main.cpp"
#undef main

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void plain_fill(uint8_t* b, int n, uint32_t seed)
{
    uint32_t x = seed != 0 ? seed : 0x12345678u;
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)x;
    }
}

void set_rates(benchmark::State& state, int n)
{
    state.SetBytesProcessed((int64_t)state.iterations() * n);
    state.counters["per_byte"] = benchmark::Counter(
        (double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_fill(benchmark::State& state, void (*fill)(uint8_t*, int, uint32_t))
{
    int n = (int)state.range(0);
    std::vector<uint8_t> buf((size_t)n);
    uint32_t seed = 1;
    for (auto _ : state) {
        fill(buf.data(), n, seed++);
        benchmark::ClobberMemory();
    }
    set_rates(state, n);
}

void BM_fnv1a32(benchmark::State& state)
{
    int n = (int)state.range(0);
    std::vector<uint8_t> buf((size_t)n);
    fill_block(buf.data(), n, 1);
    for (auto _ : state) {
        uint32_t h = fnv1a32(buf.data(), n);
        benchmark::DoNotOptimize(h);
    }
    set_rates(state, n);
}

} // namespace

BENCHMARK_CAPTURE(BM_fill, plain, plain_fill)->Arg(256)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_fill, fill_block_fast, fill_block_fast)
    ->Arg(256)->Arg(512)->Arg(768)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(65536);
BENCHMARK(BM_fnv1a32)->Arg(4096)->Arg(65536);

BENCHMARK_MAIN();
