// The provenance lines of a side: read once per distinct text, shown by
// key, and a warning for every difference that is not the kernel's.
#include <gtest/gtest.h>

#include "provenance.h"

namespace bench_report {
namespace {

// Builds one full provenance object in which only the accelerator, the two hashes and the time
// vary, so two calls differ in exactly the arguments that differ. The arguments are pasted between
// quotes as they are and must hold no quote or backslash. The token and future_key at the end are
// there for the check that such keys are not shown.
std::string line(const std::string& accel, const std::string& bench_sha, const std::string& kernel_sha,
                 const std::string& time) {
    return R"({"format":1,"tool":"bench-vm","side":"A","run":1,"kernel":{"path":"/k/bzImage","size":8123456,"sha256":")" +
           kernel_sha + R"(","release":"6.1.0-28-amd64"},"cmdline":"console=ttyS0 quiet","accel":")" + accel +
           R"(","qemu":"QEMU emulator version 7.2.15","cpus":2,"mem_mb":512,"disk":{"device":"virtio-blk","options":["cache=none"],"size":67108864},"guest":"initramfs","bench_elf":{"path":"/b/bench.elf","sha256":")" +
           bench_sha + R"("},"bench_args":["disk","--size","8M"],"time":")" + time +
           R"(","token":"x1","future_key":7})";
}

// 64 hex digits, the shape short_hash cuts. The repeated letter makes a mix-up of the two plain in
// a failure message.
const std::string kShaA = std::string(64, 'a');
const std::string kShaB = std::string(64, 'b');

// Feeds each text through the reader in order, as one side of a comparison. A text that cannot be
// read is still added, so that it is counted; the runs without a line are set directly, since no
// text stands for them.
Provenance side(const std::vector<std::string>& texts, size_t without = 0) {
    Provenance p;
    for (const std::string& t : texts) add_read_provenance_line(p, read_provenance_line(t));
    p.runs_without = without;
    return p;
}

// Returns a pointer into the vector passed, so the caller keeps that vector in a variable while
// using the result. Null means that the key is not shown.
const ProvenanceItem* item(const std::vector<ProvenanceItem>& items, const std::string& key) {
    for (const ProvenanceItem& i : items) {
        if (i.key == key) return &i;
    }
    return nullptr;
}

TEST(Provenance, ReadOncePerTextShownByKeyTimeAsARange) {
    // Of the four texts one is no JSON, one repeats the first and one differs from it in the time
    // alone: one unreadable, two lines kept.
    Provenance p = side({line("kvm", kShaA, kShaA, "2025-01-02T03:04:05Z"), "not json {",
                         line("kvm", kShaA, kShaA, "2025-01-02T03:04:05Z"),
                         line("kvm", kShaA, kShaA, "2025-01-01T00:00:00Z")},
                        2);
    EXPECT_EQ(p.unreadable, 1u);
    EXPECT_EQ(p.lines.size(), 2u);
    std::vector<ProvenanceItem> items = provenance_items(p);
    ASSERT_NE(item(items, "kernel.release"), nullptr);
    // A nested key is named by its path with dots. Both kept lines carry the same release, and the
    // value is listed once.
    EXPECT_EQ(item(items, "kernel.release")->values, std::vector<std::string>{"6.1.0-28-amd64"});
    EXPECT_EQ(item(items, "disk.options")->values, std::vector<std::string>{"cache=none"});
    // An array's elements are joined with blanks into one value.
    EXPECT_EQ(item(items, "bench_args")->values, std::vector<std::string>{"disk --size 8M"});
    EXPECT_EQ(item(items, "cpus")->values, std::vector<std::string>{"2"});
    // The earlier time was added last, so the range follows the times and not the order of
    // reading.
    EXPECT_EQ(item(items, "time")->values,
              std::vector<std::string>{"2025-01-01T00:00:00Z to 2025-01-02T03:04:05Z"});
    // Keys the reader does not know, and the run's own token, are not shown.
    EXPECT_EQ(item(items, "future_key"), nullptr);
    EXPECT_EQ(item(items, "token"), nullptr);
    // In the line itself "format" comes before "tool", yet the first item shown is the tool.
    EXPECT_EQ(items.front().key, "tool");
    EXPECT_FALSE(ran_under_tcg(p));
    // One run under TCG among others is enough for the whole side.
    EXPECT_TRUE(ran_under_tcg(side({line("kvm", kShaA, kShaA, "t"), line("tcg", kShaA, kShaA, "t")})));
    EXPECT_TRUE(provenance_items(side({}, 3)).empty());
}

// For example, nested(2, "1") gives [[1]].
std::string nested(size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Lines that are the same JSON are one line, however they are written;
// lines nested beyond the format's use are not read at all (reading,
// comparing and printing them would recurse once a level).
TEST(Provenance, DistinctAsJsonAndNoDeeperThanALimit) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        size_t lines;
        size_t unreadable;
    };
    // These brackets are never closed. Inside a JSON string they are text and must not count as
    // levels.
    const std::string brackets = std::string(100, '[') + std::string(100, '{');
    // The outer object is a level of its own: with nested(kDeepestProvenance - 1) inside it the
    // line is exactly at the limit, and with nested(kDeepestProvenance) it is one beyond. The
    // numbers 2 and 2.0 compare equal, while another order of the same keys makes another line.
    const std::vector<Case> cases = {
        {"spacing and number forms", {R"({"tool":"x","cpus":2})", R"({ "tool" : "x", "cpus" : 2.0 })"}, 1, 0},
        {"key order makes lines differ", {R"({"tool":"x","cpus":2})", R"({"cpus":2,"tool":"x"})"}, 2, 0},
        {"many distinct, each kept once",
         {R"({"run":1})", R"({"run":2})", R"({"run":1})", R"({"run":3})", R"({"run":2})"},
         3,
         0},
        {"as deep as the limit", {"{\"tool\":" + nested(kDeepestProvenance - 1, "1") + "}"}, 1, 0},
        {"brackets inside strings and escaped quotes",
         {"{\"tool\":\"" + brackets + "\\\"" + brackets + "\"}"},
         1,
         0},
        {"one level too deep", {"{\"tool\":" + nested(kDeepestProvenance, "1") + "}"}, 0, 1},
        {"50,000 levels under a known key", {"{\"tool\":" + nested(50000, "") + "}"}, 0, 1},
        {"objects under a key no reader knows",
         {"{\"x\":" + std::string(300000, '{') + std::string(300000, '}') + "}"},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Provenance p = side(c.texts);
        EXPECT_EQ(p.lines.size(), c.lines);
        EXPECT_EQ(p.unreadable, c.unreadable);
        // The results do not matter here: whatever was kept has to pass through showing and
        // comparing without failing.
        provenance_items(p);
        provenance_warnings("the runs", {"runs"}, {&p});
    }
    // Lines stay in the order first seen. The second run 1 adds nothing, so run 3 lands at index
    // 2.
    Provenance runs = side({R"({"run":1})", R"({"run":2})", R"({"run":1})", R"({"run":3})"});
    ASSERT_EQ(runs.lines.size(), 3u);
    EXPECT_EQ(runs.lines[2]["run"], 3);
}

TEST(Provenance, WarnsOfEveryDifferenceButTheKernelsAndTheTime) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> sides;
        std::vector<std::string> warnings;
    };
    const std::string a = line("kvm", kShaA, kShaA, "2025-01-01T00:00:00Z");
    // Each case changes arguments of the common line. Where a side holds several values, each
    // value names every side that has it: kvm occurs in both, hence (base, new), and tcg in the
    // base alone.
    const std::vector<Case> cases = {
        {"only the kernel and the time differ",
         {{a}, {line("kvm", kShaA, kShaB, "2025-02-01T00:00:00Z")}},
         {}},
        {"bench.elf differs",
         {{a}, {line("kvm", kShaB, kShaA, "2025-01-01T00:00:00Z")}},
         {"the sides differ in bench.elf sha256: " + kShaA + " (base), " + kShaB + " (new)"}},
        {"accelerator and bench.elf differ",
         {{a}, {line("tcg", kShaB, kShaA, "2025-01-01T00:00:00Z")}},
         {"the sides differ in accelerator: kvm (base), tcg (new)",
          "the sides differ in bench.elf sha256: " + kShaA + " (base), " + kShaB + " (new)"}},
        {"one side's runs differ",
         {{a, line("tcg", kShaA, kShaA, "x")}, {a}},
         {"the sides differ in accelerator: kvm (base, new), tcg (base)"}},
        {"one side without provenance", {{a}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Provenance base = side(c.sides[0]);
        // An empty side stands for three runs that had no provenance line. Nothing is known of
        // them, so there is nothing to differ from.
        Provenance fresh = side(c.sides[1], c.sides[1].empty() ? 3 : 0);
        // The whole list is compared, so an extra warning or another order fails too.
        EXPECT_EQ(provenance_warnings("the sides", {"base", "new"}, {&base, &fresh}), c.warnings);
    }
}

// The line above with some keys set (null: taken out).
std::string with(const nlohmann::json& changes) {
    // This type sorts its keys, so the text written back has another key order than line() gives.
    // Both sides of a case are therefore built with with().
    nlohmann::json j = nlohmann::json::parse(line("kvm", kShaA, kShaA, "2025-01-01T00:00:00Z"));
    // A key is replaced whole, not merged: a case that changes the disk options must repeat the
    // device and the size. With {} nothing changes.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) j.erase(key);
        else
            j[key] = value;
    }
    return j.dump();
}

// The id and the lab are fixed, so cases differ only in the device's name, which is the run's own,
// and its type, which is compared.
nlohmann::json job(const char* device, const char* type) {
    return {{"id", 1}, {"device", device}, {"device_type", type}, {"lab", "lab1"}};
}

// The options are separate words, a flag followed by its value, as in "--cpus", "4".
nlohmann::json tree(const std::vector<std::string>& options) {
    return {{"path", "/src/.bench-vm-options"}, {"options", options}};
}

// A run's own job and device, and what a tree's options file chose, are not
// the setup two sides must share; what the line says otherwise is.
TEST(Provenance, NoWarningForARunsOwnJobOrItsTreesChoice) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> sides;
        std::vector<std::string> warnings;
    };
    // A difference is excused only as far as the options file explains it. Taking the appended
    // words, without their quotes, from the longer command line leaves "console=ttyS0 quiet", the
    // same as the base. In the last case the file chose only the processors, so aio=threads is
    // unexplained and warned of.
    const std::vector<Case> cases = {
        {"each pair on one device, the pairs on two",
         {{with({{"job", job("qemu-01", "qemu")}}), with({{"job", job("qemu-02", "qemu")}})},
          {with({{"job", job("qemu-01", "qemu")}}), with({{"job", job("qemu-02", "qemu")}})}},
         {}},
        {"another type of device",
         {{with({{"job", job("qemu-01", "qemu")}})}, {with({{"job", job("x86-01", "x86")}})}},
         {"the sides differ in LAVA device type: qemu (base), x86 (new)"}},
        {"the tree appended to the command line",
         {{with({})},
          {with({{"cmdline", "console=ttyS0 quiet mitigations=off nokaslr"},
                 {"options_file", tree({"--append", "'mitigations=off' nokaslr"})}})}},
         {}},
        {"the command line differs otherwise",
         {{with({})}, {with({{"cmdline", "console=ttyS0 quiet nosmp"}})}},
         {"the sides differ in command line: console=ttyS0 quiet (base), console=ttyS0 quiet nosmp (new)"}},
        {"the same words, other blanks between them",
         {{with({})}, {with({{"cmdline", "console=ttyS0  quiet"}})}},
         {}},
        {"the tree chose the processors and a disk option",
         {{with({})},
          {with({{"cpus", 4},
                 {"disk",
                  {{"device", "virtio-blk"}, {"options", {"cache=none", "aio=threads"}}, {"size", 67108864}}},
                 {"options_file", tree({"--cpus", "4", "--disk-opt", "aio=threads"})}})}},
         {}},
        {"a disk option the tree did not add",
         {{with({})},
          {with({{"disk",
                  {{"device", "virtio-blk"}, {"options", {"cache=none", "aio=threads"}}, {"size", 67108864}}},
                 {"options_file", tree({"--cpus", "2"})}})}},
         {"the sides differ in disk options: cache=none (base), cache=none aio=threads (new)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Provenance base = side(c.sides[0]);
        Provenance fresh = side(c.sides[1]);
        EXPECT_EQ(provenance_warnings("the sides", {"base", "new"}, {&base, &fresh}), c.warnings);
    }
}

TEST(Provenance, BuildsAreNamedByTheirRanges) {
    std::vector<Provenance> builds;
    // Builds 1, 2, 3 and 6 get the first hash; 4, 5 and 7 the second.
    for (int b = 1; b <= 7; ++b)
        builds.push_back(side({line("kvm", b <= 3 || b == 6 ? kShaA : kShaB, kShaA, "t")}));
    std::vector<std::string> names;
    std::vector<const Provenance*> sides;
    // The addresses are taken only once the vector is complete, because a later push_back could
    // move its elements and leave the pointers dangling.
    for (size_t b = 0; b < builds.size(); ++b) {
        names.push_back(std::to_string(b + 1));
        sides.push_back(&builds[b]);
    }
    // Three neighbours in a row become the range 1-3, while the two neighbours 4 and 5 are still
    // listed singly.
    EXPECT_EQ(provenance_warnings("the builds", names, sides),
              std::vector<std::string>{"the builds differ in bench.elf sha256: " + kShaA + " (1-3, 6), " +
                                       kShaB + " (4, 5, 7)"});
    // With a single side there is nothing to tell apart by name: the warning speaks of the runs,
    // whatever subject was passed, and leaves out the side's name.
    Provenance one = side({line("kvm", kShaA, kShaA, "t"), line("tcg", kShaA, kShaA, "t")});
    EXPECT_EQ(provenance_warnings("the sides", {"base"}, {&one}),
              std::vector<std::string>{"the runs differ in accelerator: kvm, tcg"});
}

TEST(Provenance, ShortHashesOnlyForHashes) {
    EXPECT_EQ(short_hash(kShaA), std::string(12, 'a'));
    EXPECT_EQ(short_hash("/k/bzImage"), "/k/bzImage");
    // The right length is not enough: z is no hex digit, so the text stays whole.
    EXPECT_EQ(short_hash(std::string(64, 'z')), std::string(64, 'z'));
}

}  // namespace
}  // namespace bench_report
