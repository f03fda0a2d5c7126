// What the block pattern and the block checksum cost per byte: the plain
// definition of the pattern (fill_block, one dependent step per byte), its
// fast paths (the AVX2 one where this processor and kernel can run it),
// fnv1a32 on one block and fnv1a32_x4 on four side by side.  Prints
// figures; it is not a test.
//
//   build/tools/perf/pattern_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
#define main bench_main
#include "../../userspace/apps/bench/main.cpp"
#undef main

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Rates per byte of input: bytes_per_iteration bytes each iteration.
void set_rates(benchmark::State& state, int64_t bytes_per_iteration) {
    state.SetBytesProcessed((int64_t)state.iterations() * bytes_per_iteration);
    state.counters["per_byte"] =
        benchmark::Counter((double)bytes_per_iteration,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_fill(benchmark::State& state, block_filler fill) {
    int n = (int)state.range(0);
    std::vector<uint8_t> buf((size_t)n);
    uint32_t seed = 1;
    for (auto _ : state) {
        fill(buf.data(), n, seed++);
        benchmark::ClobberMemory();
    }
    set_rates(state, n);
}

void BM_fnv1a32(benchmark::State& state) {
    int n = (int)state.range(0);
    std::vector<uint8_t> buf((size_t)n);
    fill_block(buf.data(), n, 1);
    for (auto _ : state) {
        uint32_t h = fnv1a32(buf.data(), n);
        benchmark::DoNotOptimize(h);
    }
    set_rates(state, n);
}

// Four different blocks of n bytes hashed side by side; per byte of all four.
void BM_fnv1a32_x4(benchmark::State& state) {
    int n = (int)state.range(0);
    std::vector<uint8_t> buf((size_t)n * 4);
    fill_block(buf.data(), n * 4, 1);
    const uint8_t* blocks[4] = {&buf[0], &buf[(size_t)n], &buf[(size_t)n * 2], &buf[(size_t)n * 3]};
    const int lens[4] = {n, n, n, n};
    for (auto _ : state) {
        uint32_t h[4];
        fnv1a32_x4(blocks, lens, 4, h);
        benchmark::DoNotOptimize(h);
    }
    set_rates(state, (int64_t)n * 4);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_fill/plain", BM_fill, fill_block)
        ->Arg(256)
        ->Arg(1024)
        ->Arg(4096)
        ->Arg(65536);
    benchmark::RegisterBenchmark("BM_fill/fill_block_fast", BM_fill, fill_block_fast)
        ->Arg(256)
        ->Arg(512)
        ->Arg(768)
        ->Arg(1024)
        ->Arg(2048)
        ->Arg(4096)
        ->Arg(65536);
    if (avx2_usable()) {
        benchmark::RegisterBenchmark("BM_fill/fill_block_avx2", BM_fill, fill_block_avx2)
            ->Arg(512)
            ->Arg(1024)
            ->Arg(4096)
            ->Arg(65536);
    }
    benchmark::RegisterBenchmark("BM_fnv1a32", BM_fnv1a32)->Arg(4096)->Arg(65536);
    benchmark::RegisterBenchmark("BM_fnv1a32_x4", BM_fnv1a32_x4)->Arg(4096)->Arg(65536);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
