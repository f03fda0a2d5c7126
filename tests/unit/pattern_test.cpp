// The block pattern and the FNV-1a checksum against reference values.
#include "bench_source.h"
#include "block_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Names the row in the test's output, in the namespace where the row's type is.
void PrintTo(const pattern_first_bytes& c, std::ostream* os) { *os << c.name; }

namespace {

// The buffer is one byte longer than asked for and filled with 0xEE, so a write just past n shows
// as a changed last byte. The guard is dropped before returning, which leaves exactly n bytes. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> block(uint32_t seed, int n) {
    std::vector<uint8_t> b((size_t)n + 1, 0xEE);  // one guard byte past the end
    fill_block(b.data(), n, seed);
    EXPECT_EQ(b[(size_t)n], 0xEE) << "fill_block wrote past its length";
    b.pop_back();
    return b;
}

class PublishedFirstBytes : public ::testing::TestWithParam<pattern_first_bytes> {};

TEST_P(PublishedFirstBytes, FillBlockStartsWithThem) {
    const pattern_first_bytes& c = GetParam();
    std::vector<uint8_t> want(c.first, c.first + 8);
    EXPECT_EQ(block(c.seed, 8), want);
    // A length of one catches a fill that stores only whole words: it would either miss the byte
    // or hit the guard in block().
    EXPECT_EQ(block(c.seed, 1), std::vector<uint8_t>{c.first[0]}) << "a one-byte block";
}

INSTANTIATE_TEST_SUITE_P(FillBlock, PublishedFirstBytes, ::testing::ValuesIn(PATTERN_FIRST_BYTES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FillBlock, ShorterBlockIsAPrefixAndSeedZeroIsTheDefaultState) {
    for (uint32_t seed : {1u, 7u, 100063u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> longer = block(seed, 65536);
        // Each length is below 65536, so the range stays inside the longer block. 5000 is 4096 +
        // 904, a length that ends partway through a second 4096 bytes.
        for (int n : {1, 4, 904, 4096, 5000})
            EXPECT_TRUE(std::equal(longer.begin(), longer.begin() + n, block(seed, n).begin()))
                << "seed " << seed << " length " << n;
    }
    // Seed 0 gives the bytes of seed 0x12345678, so these two seeds cannot be used to tell blocks
    // apart.
    EXPECT_EQ(block(0, 4096), block(0x12345678u, 4096));
}

// The length comes from size(), not from a terminator, so a string holding a zero byte is hashed
// whole.
uint32_t fnv(const std::string& s) { return fnv1a32((const uint8_t*)s.data(), (int)s.size()); }

TEST(Fnv1a32, PublishedVectors) {
    // With no bytes the hash is its starting value, the same one file_hash() begins with.
    EXPECT_EQ(fnv1a32((const uint8_t*)"", 0), 0x811c9dc5u);
    EXPECT_EQ(fnv("a"), 0xe40c292cu);
    EXPECT_EQ(fnv("foobar"), 0xbf9cf968u);
    // The count constructor is needed: a string made from the literal "\0" would be empty and hash
    // to 0x811c9dc5 instead.
    EXPECT_EQ(fnv(std::string(1, '\0')), 0x050c5d1fu);
    EXPECT_EQ(fnv(std::string("\xff")), 0x7a0b824eu) << "bytes are taken as unsigned";
}

TEST(Fnv1a32, AnySingleByteChangeChangesTheHash) {
    std::vector<uint8_t> b = block(5, 4096);
    uint32_t h = fnv1a32(b.data(), (int)b.size());
    // The step of 97 tries 43 offsets, from 0 to 4074. As 97 leaves 1 when divided by 8, they fall
    // on every position within an 8-byte word.
    for (size_t i = 0; i < b.size(); i += 97) {
        b[i] ^= 0x01;
        // This holds for certain, not just with high odds: xor with a byte and multiplication by
        // an odd prime can both be undone modulo 2^32, so two differing states stay different over
        // the same remaining bytes.
        EXPECT_NE(fnv1a32(b.data(), (int)b.size()), h) << "byte " << i;
        // The bit is flipped back, so that the next pass again differs from the original in one
        // byte only.
        b[i] ^= 0x01;
    }
}

// Up to four blocks of their own lengths, hashed side by side.
struct HashLanes {
    const char* name;
    int count;
    int len[4];
};

class Fnv1a32X4 : public testing::TestWithParam<HashLanes> {};

// Each lane against the plain hash of its own block; the blocks differ, so a
// lane that took another's bytes, or stopped or ran on at another's length,
// fails.  Slots past count keep what they held.
TEST_P(Fnv1a32X4, EachLaneIsThePlainHashOfItsBlock) {
    const HashLanes& c = GetParam();
    std::vector<std::vector<uint8_t>> blocks;
    const uint8_t* at[4] = {};
    for (int k = 0; k < c.count; k++) {
        // Growing the outer vector moves the inner ones without moving their bytes, so the
        // pointers already in at[] stay valid. A lane of length 0 gets a 3-byte block and a
        // pointer to its end, which is valid as long as nothing is read through it.
        blocks.push_back(block(11u + (uint32_t)k, c.len[k] + 3));
        at[k] = blocks.back().data() + 3;  // odd addresses as well
    }
    const uint32_t untouched = 0xDEADBEEFu;
    uint32_t out[4] = {untouched, untouched, untouched, untouched};
    fnv1a32_x4(at, c.len, c.count, out);
    for (int k = 0; k < 4; k++) {
        if (k < c.count) EXPECT_EQ(out[k], fnv1a32(at[k], c.len[k])) << "lane " << k;
        else
            EXPECT_EQ(out[k], untouched) << "slot " << k << " past the lanes";
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, Fnv1a32X4,
                         testing::Values(HashLanes{"four_equal_blocks", 4, {4096, 4096, 4096, 4096}},
                                         HashLanes{"last_block_short", 4, {4096, 4096, 4096, 904}},
                                         HashLanes{"every_length_different", 4, {1, 4096, 17, 300}},
                                         HashLanes{"empty_lanes_among_full", 4, {0, 4096, 0, 5}},
                                         HashLanes{"all_empty", 4, {0, 0, 0, 0}},
                                         HashLanes{"single_bytes", 4, {1, 1, 1, 1}},
                                         HashLanes{"three_lanes", 3, {4096, 904, 4096}},
                                         HashLanes{"written_and_read_block", 2, {65536, 65536}},
                                         HashLanes{"one_lane", 1, {4096, 0, 0, 0}}),
                         [](const testing::TestParamInfo<HashLanes>& info) {
                             return std::string(info.param.name);
                         });

// Hashes each block by itself and folds the results in order, so the value depends on where the
// blocks are split as well as on their bytes.
uint32_t file_hash(const std::vector<std::vector<uint8_t>>& blocks) {
    uint32_t h = 0x811c9dc5u;
    for (const std::vector<uint8_t>& b : blocks) h = file_hash_fold(h, fnv1a32(b.data(), (int)b.size()));
    return h;
}

TEST(FileHash, SeesTheOrderOfTheBlocks) {
    std::vector<uint8_t> a = block(1, 4096);
    std::vector<uint8_t> b = block(2, 4096);
    std::vector<uint8_t> c = block(3, 904);
    uint32_t h = file_hash({a, b, c});
    EXPECT_EQ(h, file_hash({a, b, c}));
    EXPECT_NE(h, file_hash({b, a, c})) << "two blocks swapped";
    EXPECT_NE(h, file_hash({a, c, b})) << "the short block moved";
    // A fold by plain xor would return to the starting value for both lists and make them equal.
    EXPECT_NE(file_hash({a, a}), file_hash({b, b})) << "repeated blocks do not cancel";
    EXPECT_NE(h, file_hash({a, b})) << "a block missing";
}

}  // namespace
