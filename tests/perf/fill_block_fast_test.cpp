// Every fast path of the block pattern against the plain definition: one
// xorshift32 (13, 17, 5) step per byte, low byte kept.  Each path is called
// directly, whatever the processor running the program would pick; the AVX2
// path is skipped where the processor or kernel cannot run it.  The jump
// algebra the fast paths start their runs with is checked on its own
// against plain steps, so that a wrong term fails there and not as a wrong
// byte of a block.
#include "../support/bench_source.h"
#include "../support/block_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// Names the row in the test's output, in the namespace where the row's type is.
void PrintTo(const pattern_first_bytes& c, std::ostream* os) { *os << c.name; }

namespace {

std::vector<uint8_t> plain_block(int n, uint32_t seed) {
    std::string b = reference_pattern(seed, (size_t)n);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// One way of making the pattern: the block filler and its sixteen runs.
struct FillPath {
    const char* name;
    block_filler fill;
    uint32_t (*runs16)(uint8_t* b, int run, uint32_t x);
    bool needs_avx2;
};

void PrintTo(const FillPath& p, std::ostream* os) { *os << p.name; }

const FillPath FILL_PATHS[] = {
    {"sse2", fill_block_fast, fill_runs16, false},
    {"avx2", fill_block_avx2, fill_runs16_avx2, true},
};

class FillBlockFast : public testing::TestWithParam<FillPath> {
protected:
    void SetUp() override {
        if (GetParam().needs_avx2 && !avx2_usable())
            GTEST_SKIP() << "no AVX2, or the kernel does not save its registers";
    }
};

// Fills n bytes at an offset into a guarded buffer and checks them against
// the plain block, and that no byte around them changed.
void expect_fill_matches(block_filler fill, int n, uint32_t seed, int offset) {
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
        ASSERT_EQ(buf[(size_t)(offset + n + i)], fence) << "n=" << n << " seed=" << seed << " after";
}

std::vector<uint32_t> test_seeds() {
    std::vector<uint32_t> seeds = {0, 1, 2, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 0x00010000u};
    std::mt19937 rng(20240601u);
    for (int k = 0; k < 6; k++) seeds.push_back((uint32_t)rng());
    return seeds;
}

}  // namespace

// Anchors the fast paths to the published first bytes of the pattern.
TEST_P(FillBlockFast, PublishedFirstBytes) {
    for (const pattern_first_bytes& c : PATTERN_FIRST_BYTES) {
        std::vector<uint8_t> fast(4096);
        GetParam().fill(fast.data(), 4096, c.seed);
        for (int i = 0; i < 8; i++) EXPECT_EQ(fast[(size_t)i], c.first[i]) << c.name << " byte " << i;
    }
}

// Every length up to 300 and around the fast path's limits and the 256-byte
// granule, for fixed and random seeds, at aligned and odd addresses.
TEST_P(FillBlockFast, SameBytesAsPlainForSeedsAndLengths) {
    std::vector<int> lengths;
    for (int n = 1; n <= 300; n++) lengths.push_back(n);
    const int around[] = {FILL_RUNS_MIN, 4096, 65536, 1 << 20};
    for (int base : around) {
        for (int d = -3; d <= 3; d++) lengths.push_back(base + d);
    }
    lengths.push_back(FILL_RUNS_MIN + 255);
    lengths.push_back(FILL_RUNS_MIN + 256);
    std::mt19937 rng(7u);
    for (int k = 0; k < 12; k++) lengths.push_back(1 + (int)(rng() % 200000u));

    for (uint32_t seed : test_seeds()) {
        for (int n : lengths) {
            for (int offset : {0, 3}) {
                expect_fill_matches(GetParam().fill, n, seed, offset);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The sixteen runs on their own, down to the shortest run the fast path can
// take, and the state it hands on to the byte-by-byte tail.
TEST_P(FillBlockFast, SixteenRunsAndEndState) {
    for (uint32_t seed : test_seeds()) {
        uint32_t x = pattern_start_state(seed);
        for (int run : {16, 32, 48, 64, 256, 272, 4096}) {
            int n = 16 * run;
            std::vector<uint8_t> want((size_t)n);
            uint32_t want_end = plain_fill(want.data(), (size_t)n, x);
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

// ---- The jump algebra against plain steps of the generator.

namespace {

// The state k plain steps on from x.
uint32_t plain_steps(uint32_t x, uint64_t k) {
    uint8_t byte = 0;
    for (uint64_t i = 0; i < k; i++) x = plain_fill(&byte, 1, x);
    return x;
}

// Where the polynomial r moves the state x: the XOR of the states i steps on
// from x for every bit i set in r.  This is what a jump means.
uint32_t jump_by(uint32_t r, uint32_t x) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i++, x = plain_steps(x, 1)) {
        if ((r >> i) & 1u) out ^= x;
    }
    return out;
}

const uint32_t JUMP_STATES[] = {1u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u, 0x9E3779B9u};

struct JumpCase {
    const char* name;
    uint32_t k;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

// The lengths of runs the fast paths jump over, and the edges of the
// polynomial's degree.
const JumpCase JUMP_CASES[] = {
    {"no_steps", 0},
    {"one_step", 1},
    {"thirty_one_steps_the_highest_power_below_the_degree", 31},
    {"thirty_two_steps_the_first_reduced_power", 32},
    {"thirty_three_steps", 33},
    {"run_of_the_shortest_fast_block", FILL_RUNS_MIN / 16},
    {"run_of_a_4_KiB_block", 4096 / 16},
    {"run_of_a_64_KiB_block", 65536 / 16},
    {"run_of_a_1_MiB_block", (1 << 20) / 16},
    {"an_odd_count", 1000003},
};

class JumpPoly : public testing::TestWithParam<JumpCase> {};

TEST_P(JumpPoly, MovesAStateAsFarAsPlainSteps) {
    uint32_t r = xs32_jump_poly(GetParam().k);
    for (uint32_t x : JUMP_STATES)
        EXPECT_EQ(jump_by(r, x), plain_steps(x, GetParam().k)) << "from state " << x;
}

INSTANTIATE_TEST_SUITE_P(JumpAlgebra, JumpPoly, testing::ValuesIn(JUMP_CASES),
                         [](const testing::TestParamInfo<JumpCase>& info) {
                             return std::string(info.param.name);
                         });

// z^32 is the constant's own value modulo the polynomial; and z to the
// generator's period, 2^32 - 1, is 1, since every state comes back after
// that many steps.  A wrong term of the constant breaks both.
TEST(JumpAlgebra, ThirtyTwoStepsAreTheConstantAndTheFullPeriodIsNoJump) {
    EXPECT_EQ(xs32_jump_poly(32), 0x003EC241u);
    EXPECT_EQ(xs32_jump_poly(0xFFFFFFFFu), 1u);
}

// The product of two jumps is one jump by their sum; and for any two
// polynomials, moving by the product is moving by one and then the other.
TEST(JumpAlgebra, MulmodComposesJumpsAndSqrmodIsMulmodBySelf) {
    const uint32_t pairs[][2] = {{1, 1},   {31, 1},    {16, 17},      {32, 32},
                                 {64, 32}, {256, 128}, {4096, 12288}, {12345, 54321}};
    for (const auto& jk : pairs) {
        uint32_t product = xs32_mulmod(xs32_jump_poly(jk[0]), xs32_jump_poly(jk[1]));
        for (uint32_t x : JUMP_STATES)
            EXPECT_EQ(jump_by(product, x), plain_steps(x, (uint64_t)jk[0] + jk[1]))
                << jk[0] << " + " << jk[1] << " steps from " << x;
    }
    std::mt19937 rng(20240817u);
    for (int t = 0; t < 200; t++) {
        uint32_t a = (uint32_t)rng();
        uint32_t b = (uint32_t)rng();
        uint32_t x = (uint32_t)rng() | 1u;
        ASSERT_EQ(jump_by(xs32_mulmod(a, b), x), jump_by(a, jump_by(b, x))) << a << " * " << b;
        ASSERT_EQ(xs32_sqrmod(a), xs32_mulmod(a, a)) << a;
    }
}

}  // namespace
