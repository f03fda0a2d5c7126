// The storage benchmarks' block loops: the blocks they write, and the file
// hashes they fold through the block rings and the hash queue, against the
// plain fold of one block after another.
#include "bench_source.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A file of size bytes in blocks of bs, with rings of slots blocks.
struct StressShape {
    const char* name;
    uint64_t file_size;
    int bs;
    int slots;
};

void PrintTo(const StressShape& s, std::ostream* os) { *os << s.name; }

const uint32_t SEED = 3100001u;

// The file's bytes as the plain pattern gives them, block after block.
std::vector<uint8_t> plain_file(uint64_t size, int bs, uint32_t seed) {
    std::vector<uint8_t> bytes((size_t)size);
    for (uint64_t off = 0; off < size; off += (uint64_t)bs, seed++)
        fill_block(&bytes[(size_t)off], next_block_len(size - off, bs), seed);
    return bytes;
}

uint32_t plain_file_hash(const std::vector<uint8_t>& bytes, int bs) {
    uint32_t h = FNV_OFFSET_BASIS;
    for (size_t off = 0; off < bytes.size(); off += (size_t)bs)
        h = file_hash_fold(h, fnv1a32(&bytes[off], next_block_len(bytes.size() - off, bs)));
    return h;
}

std::vector<uint8_t> file_bytes(const char* path) {
    std::vector<uint8_t> bytes;
    int fd = open(path, O_RDONLY);
    uint8_t buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    if (fd >= 0) close(fd);
    return bytes;
}

class BlockTransfer : public testing::TestWithParam<StressShape> {
protected:
    void SetUp() override {
        const StressShape& s = GetParam();
        ASSERT_TRUE(alloc_stress_rings(s.bs, s.slots, &wring_, &rring_));
        queue_.count = 0;
    }

    void TearDown() override { free_stress_rings(&wring_, &rring_); }

    // Writes the file as the stress does, every block queued for wh_.
    void write_file() {
        const StressShape& s = GetParam();
        int fd = os_open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const block_pass w = {fd, &wring_, s.file_size, s.bs, &written_, &queue_, &wh_};
        EXPECT_EQ(write_pattern_blocks(&w, SEED, fill_block_fast), 0);
        os_close(fd);
    }

    // Reads it back as the stress does, every block queued for rh_, and
    // hashes whatever still waits.
    void read_file() {
        const StressShape& s = GetParam();
        int fd = os_open(path_.c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        const block_pass r = {fd, &rring_, s.file_size, s.bs, &read_, &queue_, &rh_};
        EXPECT_EQ(read_hashed_blocks(&r), 0);
        os_close(fd);
        hash_queue_flush(&queue_);
    }

    scratch_dir dir_;
    std::string path_ = dir_.at("blocks.bin");
    block_ring wring_{};
    block_ring rring_{};
    hash_queue queue_{};
    uint32_t wh_ = FNV_OFFSET_BASIS;
    uint32_t rh_ = FNV_OFFSET_BASIS;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
};

TEST_P(BlockTransfer, WritesThePatternAndBothSidesFoldThePlainFileHash) {
    const StressShape& s = GetParam();
    write_file();
    read_file();
    std::vector<uint8_t> want = plain_file(s.file_size, s.bs, SEED);
    EXPECT_EQ(file_bytes(path_.c_str()), want);
    uint32_t want_hash = plain_file_hash(want, s.bs);
    EXPECT_EQ(wh_, want_hash) << "write side";
    EXPECT_EQ(rh_, want_hash) << "read side";
    EXPECT_EQ(written_, s.file_size);
    EXPECT_EQ(read_, s.file_size);
    EXPECT_EQ(queue_.count, 0);
}

// One byte changed on the disk, in the first and in the last block: the
// read side's hash no longer matches the write side's.
TEST_P(BlockTransfer, AByteChangedOnTheDiskFailsTheReadHash) {
    const StressShape& s = GetParam();
    write_file();
    for (uint64_t at : {(uint64_t)0, s.file_size - 1}) {
        int fd = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint8_t b = 0;
        ASSERT_EQ(pread(fd, &b, 1, (off_t)at), 1);
        b ^= 0x10;
        ASSERT_EQ(pwrite(fd, &b, 1, (off_t)at), 1);
        close(fd);
    }
    read_file();
    EXPECT_NE(rh_, wh_);
    EXPECT_EQ(wh_, plain_file_hash(plain_file(s.file_size, s.bs, SEED), s.bs));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlockTransfer,
    testing::Values(StressShape{"sixteen_blocks_four_slots", 65536, 4096, 4},
                    StressShape{"five_blocks_one_left_to_the_read_side", 5 * 4096, 4096, 4},
                    StressShape{"short_last_block", 10000, 4096, 3},
                    StressShape{"one_block_written_and_read", 65536, 65536, 1},
                    StressShape{"one_slot_many_blocks", 65536, 4096, 1},
                    StressShape{"two_slots_seven_blocks", 7 * 4096, 4096, 2}),
    [](const testing::TestParamInfo<StressShape>& info) { return std::string(info.param.name); });

TEST(StressRingSlots, FourWhereTheyFitNoMoreThanTheFileHasOneAtLeast) {
    const struct {
        uint64_t file_size;
        int bs;
        int want;
    } cases[] = {
        {65536, 4096, 4},       // sixteen blocks
        {65536, 65536, 1},      // one block: the buffers of before
        {10000, 4096, 3},       // three blocks, the last one short
        {8192, 4096, 2},        // two blocks
        {1 << 20, 8192, 4},     // four slots of 8 KiB: the limit
        {1 << 20, 8193, 2},     // slots of three pages: two fit
        {1 << 20, 32768, 1},    // one slot of the limit's size
        {1 << 30, 1 << 20, 1},  // large blocks take no more memory than before
    };
    for (const auto& c : cases)
        EXPECT_EQ(stress_ring_slots(c.file_size, c.bs), c.want) << "file " << c.file_size << " bs " << c.bs;
}

}  // namespace
