// Every fast path of the block pattern against the plain definition: one
// xorshift32 (13, 17, 5) step per byte, low byte kept.  Each path is called
// directly, whatever the processor running the program would pick; the AVX2
// path is skipped where the processor or kernel cannot run it.
#define main bench_main
#include "../../userspace/apps/bench/main.cpp"
#undef main

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t plain_fill(uint8_t* b, int n, uint32_t x)
{
    for (int i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = (uint8_t)x;
    }
    return x;
}

std::vector<uint8_t> plain_block(int n, uint32_t seed)
{
    std::vector<uint8_t> v((size_t)n);
    plain_fill(v.data(), n, seed != 0 ? seed : 0x12345678u);
    return v;
}

// One way of making the pattern: the block filler and its sixteen runs.
struct FillPath {
    const char* name;
    block_filler fill;
    uint32_t (*runs16)(uint8_t* b, int run, uint32_t x);
    bool needs_avx2;
};

void PrintTo(const FillPath& p, std::ostream* os)
{
    *os << p.name;
}

const FillPath FILL_PATHS[] = {
    {"sse2", fill_block_fast, fill_runs16, false},
    {"avx2", fill_block_avx2, fill_runs16_avx2, true},
};

class FillBlockFast : public testing::TestWithParam<FillPath> {
protected:
    void SetUp() override
    {
        if (GetParam().needs_avx2 && !avx2_usable())
            GTEST_SKIP() << "no AVX2, or the kernel does not save its registers";
    }
};

// Fills n bytes at an offset into a guarded buffer and checks them against
// the plain block, and that no byte around them changed.
void expect_fill_matches(block_filler fill, int n, uint32_t seed, int offset)
{
    const int guard = 64;
    const uint8_t fence = 0xEE;
    std::vector<uint8_t> buf((size_t)(offset + n + guard), fence);
    fill(buf.data() + offset, n, seed);

    std::vector<uint8_t> want = plain_block(n, seed);
    for (int i = 0; i < offset; i++)
        ASSERT_EQ(buf[(size_t)i], fence) << "n=" << n << " seed=" << seed << " before " << i;
    for (int i = 0; i < n; i++)
        ASSERT_EQ(buf[(size_t)(offset + i)], want[(size_t)i])
            << "n=" << n << " seed=" << seed << " offset=" << offset << " byte " << i;
    for (int i = 0; i < guard; i++)
        ASSERT_EQ(buf[(size_t)(offset + n + i)], fence)
            << "n=" << n << " seed=" << seed << " after";
}

std::vector<uint32_t> test_seeds()
{
    std::vector<uint32_t> seeds = {0, 1, 2, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 0x00010000u};
    std::mt19937 rng(20240601u);
    for (int k = 0; k < 6; k++)
        seeds.push_back((uint32_t)rng());
    return seeds;
}

} // namespace

// Anchors the reference above to the published first bytes of the pattern.
TEST_P(FillBlockFast, PublishedFirstBytes)
{
    struct Case {
        uint32_t seed;
        uint8_t first[8];
    };
    const Case cases[] = {
        {1, {0x21, 0x01, 0xc5, 0x4f, 0xd1, 0xd0, 0x1a, 0xb2}},
        {2, {0x42, 0x02, 0x82, 0x06, 0x1a, 0x23, 0x59, 0xb6}},
        {0, {0xa5, 0xa3, 0xc4, 0x98, 0x88, 0x4d, 0x1d, 0x29}},
        {0x12345678u, {0xa5, 0xa3, 0xc4, 0x98, 0x88, 0x4d, 0x1d, 0x29}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> plain = plain_block(4096, c.seed);
        std::vector<uint8_t> fast(4096);
        GetParam().fill(fast.data(), 4096, c.seed);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(plain[(size_t)i], c.first[i]) << "seed=" << c.seed << " byte " << i;
            EXPECT_EQ(fast[(size_t)i], c.first[i]) << "seed=" << c.seed << " byte " << i;
        }
    }
}

// Every length up to 300 and around the fast path's limits and the 256-byte
// granule, for fixed and random seeds, at aligned and odd addresses.
TEST_P(FillBlockFast, SameBytesAsPlainForSeedsAndLengths)
{
    std::vector<int> lengths;
    for (int n = 1; n <= 300; n++)
        lengths.push_back(n);
    const int around[] = {FILL_RUNS_MIN, 4096, 65536, 1 << 20};
    for (int base : around) {
        for (int d = -3; d <= 3; d++)
            lengths.push_back(base + d);
    }
    lengths.push_back(FILL_RUNS_MIN + 255);
    lengths.push_back(FILL_RUNS_MIN + 256);
    std::mt19937 rng(7u);
    for (int k = 0; k < 12; k++)
        lengths.push_back(1 + (int)(rng() % 200000u));

    for (uint32_t seed : test_seeds()) {
        for (int n : lengths) {
            for (int offset : {0, 3}) {
                expect_fill_matches(GetParam().fill, n, seed, offset);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// The sixteen runs on their own, down to the shortest run the fast path can
// take, and the state it hands on to the byte-by-byte tail.
TEST_P(FillBlockFast, SixteenRunsAndEndState)
{
    for (uint32_t seed : test_seeds()) {
        uint32_t x = seed != 0 ? seed : 0x12345678u;
        for (int run : {16, 32, 48, 64, 256, 272, 4096}) {
            int n = 16 * run;
            std::vector<uint8_t> want((size_t)n);
            uint32_t want_end = plain_fill(want.data(), n, x);
            std::vector<uint8_t> got((size_t)n);
            uint32_t got_end = GetParam().runs16(got.data(), run, x);
            ASSERT_EQ(got, want) << "seed=" << seed << " run=" << run;
            ASSERT_EQ(got_end, want_end) << "seed=" << seed << " run=" << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FillBlockFast, testing::ValuesIn(FILL_PATHS),
                         [](const testing::TestParamInfo<FillPath>& info) {
                             return std::string(info.param.name);
                         });
