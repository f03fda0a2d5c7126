// The double's fault-rule grammar, which calls a rule hits, and the option
// parser, each a table of named rows run in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls.h"
#include "faults.h"
#include "options.h"

namespace kd {
namespace {

using Action = FaultRule::Action;

// ---- the grammar: what a rule says

struct RuleCase {
    // Ends the generated test's name, through the lambda given to INSTANTIATE_TEST_SUITE_P, so it
    // has to be unique within its table and made of letters, digits and underscores only;
    // googletest rejects anything else. The name fields of the other tables follow the same rule.
    const char* name;
    const char* text;
    long call;
    Action action;
    // One number serves every action: the result to return, the byte cap, the offset or the delay
    // in microseconds. flip takes no number, and its row expects 0.
    int64_t value;
    // 0 means the rule text has no nth field. No accepted rule can say it, since the nth_zero row
    // of kBadRules expects nth=0 to be refused.
    uint64_t nth = 0;
    // -1 means no fd field. 0 could not serve here because descriptor 0 is a real one, which the
    // descriptor_zero row asks for by name.
    int64_t fd = -1;
    const char* path = "";
    const char* path_part = "";
    // Kept apart from flags because a flags value of 0 alone could not tell "flags=0" from a rule
    // with no flags field.
    bool has_flags = false;
    int64_t flags = 0;
};

// Rows are filled by position, so a new or moved field in RuleCase shifts their values. Trailing
// fields may be left out, but setting a late one means spelling out those before it:
// path_and_flags writes 0 and -1 for nth and fd just to reach path. In nth_and_hex_result,
// "ret=0x10" has to come out as 16 with nth 3.
const RuleCase kRules[] = {
    {"result_for_every_call", "fork,ret=-11", kFork, Action::result, -11},
    {"nth_and_hex_result", "write,nth=3,ret=0x10", kWrite, Action::result, 16, 3},
    {"call_by_number", "521,ret=5", kTicks, Action::result, 5},
    {"path_and_flags", "open,path=/d/f.bin,flags=577,ret=-13", kOpen, Action::result, -13, 0, -1, "/d/f.bin",
     "", true, 577},
    {"path_part", "unlink,path-has=.s00_,ret=-1", kUnlink, Action::result, -1, 0, -1, "", ".s00_"},
    {"cap_on_one_descriptor", "read,fd=3,cap=4096", kRead, Action::cap, 4096, 0, 3},
    {"descriptor_zero", "read,fd=0,ret=0", kRead, Action::result, 0, 0, 0},
    {"flip_on_read", "read,flip", kRead, Action::flip, 0},
    {"at_offset_zero", "write,at=0", kWrite, Action::at, 0},
    {"delay_on_any_call", "fsync,delay-us=250", kFsync, Action::delay, 250},
    {"delay_of_nothing", "write,delay-us=0", kWrite, Action::delay, 0},
    {"longest_delay", "write,delay-us=1000000000000", kWrite, Action::delay, 1000000000000},
};

// googletest finds this overload by argument type and uses it to show the parameter; without it a
// failing row would be printed as raw bytes. It has to stay in the namespace of RuleCase to be
// found.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Empty on purpose: it only ties the suite's name to the type of its rows.
class FaultRuleGrammar : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FaultRuleGrammar, SaysWhatItHitsAndDoes) {
    const RuleCase& c = GetParam();
    FaultRule rule;
    std::string error;
    // ASSERT rather than EXPECT: after a refusal the field comparisons below would only add noise
    // about a rule that was never filled in.
    ASSERT_TRUE(parse_fault(c.text, rule, error)) << error;
    EXPECT_EQ(rule.call, c.call);
    EXPECT_EQ(rule.action, c.action);
    EXPECT_EQ(rule.value, c.value);
    EXPECT_EQ(rule.nth, c.nth);
    EXPECT_EQ(rule.fd, c.fd);
    EXPECT_EQ(rule.path, c.path);
    EXPECT_EQ(rule.path_part, c.path_part);
    EXPECT_EQ(rule.has_flags, c.has_flags);
    EXPECT_EQ(rule.flags, c.flags);
    // The rule keeps its source text unchanged; the fault_rules_in_order row of kOptions relies on
    // that to tell one parsed rule from another.
    EXPECT_EQ(rule.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, FaultRuleGrammar, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadRuleCase {
    const char* name;
    const char* text;
    const char* message;  // part of the error
};

// Several rows sit one step past a limit. 9223372036854775808 is one more than the largest signed
// 64-bit number, and 1000000000001 is one more than the delay that longest_delay in kRules expects
// to be accepted. Move both delay rows together if that limit changes.
const BadRuleCase kBadRules[] = {
    {"unknown_call", "frobnicate,ret=1", "unknown call in fault rule: frobnicate,ret=1"},
    {"empty", "", "unknown call"},
    {"no_action", "write,nth=2", "needs ret=V, cap=N, flip, at=OFFSET or delay-us=N"},
    {"nth_zero", "write,nth=0,ret=1", "bad field 'nth=0'"},
    {"negative_descriptor", "read,fd=-7,ret=0", "bad field 'fd=-7'"},
    {"flip_on_write", "write,flip", "flip applies to read only"},
    {"cap_on_open", "open,cap=5", "read and write only"},
    {"at_on_close", "close,at=0", "read and write only"},
    {"cap_zero", "write,cap=0", "bad field 'cap=0'"},
    {"negative_offset", "read,at=-1", "bad field 'at=-1'"},
    {"negative_delay", "write,delay-us=-1", "bad field 'delay-us=-1'"},
    {"delay_past_the_longest", "write,delay-us=1000000000001", "bad field"},
    {"number_with_tail", "write,ret=12x", "bad field 'ret=12x'"},
    {"number_past_64_bits", "write,ret=9223372036854775808", "bad field"},
    {"unknown_field", "write,colour=red,ret=1", "bad field 'colour=red'"},
    {"empty_field", "write,,ret=1", "bad field ''"},
};

void PrintTo(const BadRuleCase& c, std::ostream* os) { *os << c.name; }

class FaultRuleRefused : public ::testing::TestWithParam<BadRuleCase> {};

TEST_P(FaultRuleRefused, WithAMessageNamingTheFault) {
    const BadRuleCase& c = GetParam();
    FaultRule rule;
    std::string error;
    // EXPECT lets the message check below run even when the rule was wrongly accepted, so one run
    // shows both results.
    EXPECT_FALSE(parse_fault(c.text, rule, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, FaultRuleRefused, ::testing::ValuesIn(kBadRules),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- which calls a set of rules hits

struct Call {
    long nr;
    int64_t fd;
    const char* path;  // null: none known
};

struct MatchCase {
    const char* name;
    std::vector<std::string> rules;
    std::vector<Call> calls;
    // Needs one entry for each entry in calls, as the test compares whole vectors and a missing
    // entry fails the row.
    std::vector<int> fired;  // per call, the index of the rule that fires, or -1
};

// The last two rows pin down how counts and order interact. With "write,ret=1" before
// "write,nth=2,ret=2", the second write satisfies both rules and the earlier one wins, giving {0,
// 0}. With nth=1 and nth=2, the second rule must also count the first write, though the first rule
// fired on it; only then does it reach 2 on the second write and give {0, 1}.
const MatchCase kMatches[] = {
    {"every_matching_call",
     {"write,ret=0"},
     {{kWrite, 3, nullptr}, {kRead, 3, nullptr}, {kWrite, 4, nullptr}},
     {0, -1, 0}},
    {"only_the_nth",
     {"write,nth=2,ret=0"},
     {{kWrite, 3, nullptr}, {kWrite, 3, nullptr}, {kWrite, 3, nullptr}},
     {-1, 0, -1}},
    {"nth_counts_matching_calls_only",
     {"write,fd=4,nth=2,ret=0"},
     {{kWrite, 4, nullptr}, {kWrite, 3, nullptr}, {kWrite, 4, nullptr}},
     {-1, -1, 0}},
    {"exact_path",
     {"read,path=/d/a,ret=0"},
     {{kRead, 3, "/d/a"}, {kRead, 3, "/d/ab"}, {kRead, 3, nullptr}},
     {0, -1, -1}},
    {"path_part", {"read,path-has=/a,ret=0"}, {{kRead, 3, "/d/ab"}, {kRead, 3, "/d/b"}}, {0, -1}},
    {"descriptor_zero_is_not_any", {"read,fd=0,ret=0"}, {{kRead, 0, nullptr}, {kRead, 5, nullptr}}, {0, -1}},
    {"first_given_wins_and_both_count",
     {"write,ret=1", "write,nth=2,ret=2"},
     {{kWrite, 3, nullptr}, {kWrite, 3, nullptr}},
     {0, 0}},
    {"second_fires_when_the_first_does_not",
     {"write,nth=1,ret=1", "write,nth=2,ret=2"},
     {{kWrite, 3, nullptr}, {kWrite, 3, nullptr}},
     {0, 1}},
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class FaultRuleMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FaultRuleMatching, FiresOnTheRightCalls) {
    const MatchCase& c = GetParam();
    // Built afresh for each row, then shared by all its calls: the nth rows work only if counts
    // carry over from one pick_fault to the next, and other rows must not disturb them.
    std::vector<FaultRule> rules;
    for (const std::string& text : c.rules) {
        FaultRule rule;
        std::string error;
        // A refused rule has to end the test here, because leaving it out would shift the indices
        // that fired is compared with.
        ASSERT_TRUE(parse_fault(text, rule, error)) << error;
        rules.push_back(rule);
    }
    std::vector<int> fired;
    for (const Call& call : c.calls) {
        // Declared inside the loop body so that it outlives the pick_fault call that reads it
        // through facts.path.
        std::string path = call.path ? call.path : "";
        CallFacts facts;
        facts.nr = call.nr;
        facts.fd = call.fd;
        // A null pointer keeps "no path known" distinct from a path that is known but empty.
        facts.path = call.path ? &path : nullptr;
        FaultRule* rule = pick_fault(rules, facts);
        // The subtraction gives an index only because pick_fault returns a pointer into rules
        // itself: a pointer to the second element gives 1. Null, when no rule fires, becomes -1.
        fired.push_back(rule ? static_cast<int>(rule - rules.data()) : -1);
    }
    EXPECT_EQ(fired, c.fired);
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, FaultRuleMatching, ::testing::ValuesIn(kMatches),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the option parser

Request parse(const std::vector<std::string>& words, Options& out, std::string& error) {
    // Fills the argv[0] slot, so the words of a row start at argv[1].
    std::vector<std::string> copies = {"kernel-double"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    // Takes pointers into copies, which therefore must not grow or be changed from here on.
    // &word[0] gives the writable char* that argv needs and is valid even for an empty word.
    for (std::string& word : copies) argv.push_back(&word[0]);
    // argv ends in a null pointer that argc leaves out, which is why the count comes from copies:
    // for {"-h"}, argc is 2 and argv has 3 entries.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(copies.size()), argv.data(), out, error);
}

struct OptionCase {
    const char* name;
    std::vector<std::string> words;
    Request request;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Null where
    // the request alone is the result to test.
    void (*check)(const Options&);
};

using Words = std::vector<std::string>;

const OptionCase kOptions[] = {
    {"value_as_next_word",
     {"--timeout", "5", "--", "prog", "a"},
     Request::run,
     [](const Options& o) {
         EXPECT_EQ(o.timeout_secs, 5u);
         // The extra parentheses keep the macro from splitting the braced list at its comma; a
         // one-word list does without them.
         EXPECT_EQ(o.command, (Words{"prog", "a"}));
     }},
    {"value_after_equals",
     {"--timeout=5", "--trace=/t.json", "prog"},
     Request::run,
     [](const Options& o) {
         EXPECT_EQ(o.timeout_secs, 5u);
         EXPECT_EQ(o.trace_path, "/t.json");
         EXPECT_EQ(o.command, Words{"prog"});
     }},
    {"double_dash_ends_the_options",
     {"--", "--timeout", "x"},
     Request::run,
     [](const Options& o) {
         // The "--timeout" after the double dash belongs to the command, so the setting keeps its
         // 0.
         EXPECT_EQ(o.timeout_secs, 0u);
         EXPECT_EQ(o.command, (Words{"--timeout", "x"}));
     }},
    {"program_options_are_its_own",
     {"--clock", "frozen:3", "prog", "--help", "--timeout", "x"},
     Request::run,
     [](const Options& o) {
         EXPECT_EQ(o.clock.mode, ClockSetting::Mode::frozen);
         EXPECT_EQ(o.clock.value, 3u);
         // Setting --clock must not mark the child's clock as set; that takes --child-clock, as
         // the next row shows.
         EXPECT_FALSE(o.child_clock_set);
         // The first word that is not an option ends the parsing. Were it to go on, "--help" would
         // turn the request into help and "x" would be a bad timeout.
         EXPECT_EQ(o.command, (Words{"prog", "--help", "--timeout", "x"}));
     }},
    {"child_clock",
     {"--child-clock", "step:2:10", "--monotonic", "tick", "p"},
     Request::run,
     [](const Options& o) {
         EXPECT_TRUE(o.child_clock_set);
         EXPECT_EQ(o.child_clock.mode, ClockSetting::Mode::step);
         // "step:2:10" splits into a step of 2 and a value of 10.
         EXPECT_EQ(o.child_clock.step, 2);
         EXPECT_EQ(o.child_clock.value, 10u);
         EXPECT_TRUE(o.monotonic_from_ticks);
     }},
    {"meminfo_per_open",
     {"--meminfo", "missing", "--meminfo", "/dev/null", "p"},
     Request::run,
     [](const Options& o) {
         // Repeated --meminfo words add up in the order given, unlike --smp-sched in the next row,
         // where the last one wins.
         EXPECT_EQ(o.meminfo, (Words{"missing", "/dev/null"}));
     }},
    {"smp_sched_words",
     {"--smp-sched", "missing", "--smp-sched", "live", "p"},
     Request::run,
     [](const Options& o) { EXPECT_EQ(o.smp_sched, "live"); }},
    {"fault_rules_in_order",
     {"--fail", "write,ret=1", "--fail=read,flip", "p"},
     Request::run,
     [](const Options& o) {
         // Guards the indexing below. ASSERT leaves only this lambda, and it compiles here because
         // the lambda returns void.
         ASSERT_EQ(o.faults.size(), 2u);
         EXPECT_EQ(o.faults[0].text, "write,ret=1");
         EXPECT_EQ(o.faults[1].text, "read,flip");
     }},
    {"longest_timeout",
     {"--timeout", "4294967295", "--reap-offset", "18446744073709551615", "p"},
     Request::run,
     [](const Options& o) {
         // The largest unsigned 32-bit number, and below it the largest 64-bit one. kBadOptions
         // holds the same two options with one more, 4294967296 and 18446744073709551616, which
         // must be refused.
         EXPECT_EQ(o.timeout_secs, 4294967295u);
         EXPECT_EQ(o.reap_offset, 18446744073709551615u);
     }},
    {"summary_path",
     {"--summary", "s.txt", "p"},
     Request::run,
     [](const Options& o) { EXPECT_EQ(o.summary_path, "s.txt"); }},
    {"help", {"--help"}, Request::help, nullptr},
    {"short_help", {"-h"}, Request::help, nullptr},
    {"help_before_a_bad_option", {"--help", "--clock", "bogus"}, Request::help, nullptr},
    {"version", {"--version", "p"}, Request::version, nullptr},
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionParser : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionParser, TakesTheCommandLine) {
    const OptionCase& c = GetParam();
    Options options;
    std::string error;
    EXPECT_EQ(parse(c.words, options, error), c.request) << error;
    // Runs even after a wrong request, since the line above is an EXPECT, so a failing row also
    // shows which settings differ.
    if (c.check) c.check(options);
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, OptionParser, ::testing::ValuesIn(kOptions),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadOptionCase {
    const char* name;
    std::vector<std::string> words;
    const char* message;  // part of the error
};

// The file rows depend on the machine: /nonexistent must not exist, and / must be a directory.
// "--timeout=" counts as a value that is empty and so a bad number, while a bare "--clock" at the
// end has no value at all. In "-xh" the complaint must name -x, even though -h alone asks for
// help.
const BadOptionCase kBadOptions[] = {
    {"timeout_past_the_alarm", {"--timeout", "4294967296", "p"}, "bad number '4294967296' for --timeout"},
    {"timeout_negative", {"--timeout", "-1", "p"}, "bad number '-1' for --timeout"},
    {"timeout_empty", {"--timeout=", "p"}, "bad number '' for --timeout"},
    {"timeout_with_tail", {"--timeout", "5s", "p"}, "bad number '5s' for --timeout"},
    {"reap_offset_past_64_bits",
     {"--reap-offset", "18446744073709551616", "p"},
     "bad number '18446744073709551616' for --reap-offset"},
    {"meminfo_file_not_there",
     {"--meminfo", "/nonexistent/meminfo", "p"},
     "cannot read --meminfo file /nonexistent/meminfo"},
    {"smp_sched_file_not_there",
     {"--smp-sched", "/nonexistent/smp", "p"},
     "cannot read --smp-sched file /nonexistent/smp"},
    {"smp_sched_a_directory", {"--smp-sched", "/", "p"}, "--smp-sched file / is a directory"},
    {"bad_clock", {"--clock", "fast", "p"}, "bad clock 'fast'"},
    {"bad_monotonic", {"--monotonic", "wall", "p"}, "bad value 'wall' for --monotonic"},
    {"bad_fault_rule", {"--fail", "write,flip", "p"}, "flip applies to read only"},
    {"unknown_option", {"--colour", "red", "p"}, "unknown option --colour"},
    {"unknown_option_with_value", {"--colour=red", "p"}, "unknown option --colour"},
    {"unknown_short_option", {"-x", "p"}, "unknown option -x"},
    {"value_missing", {"--clock"}, "option --clock needs a value"},
    {"value_given_to_help", {"--help=yes"}, "option --help takes no value"},
    {"unknown_letter_among_short_options", {"-xh", "p"}, "unknown option -x"},
    {"unknown_letter_after_a_long_option", {"--trace=t", "-xh", "p"}, "unknown option -x"},
    {"no_program", {"--clock", "real"}, "no program given"},
    {"no_program_after_double_dash", {"--"}, "no program given"},
};

void PrintTo(const BadOptionCase& c, std::ostream* os) { *os << c.name; }

class OptionRefused : public ::testing::TestWithParam<BadOptionCase> {};

TEST_P(OptionRefused, WithAMessageNamingTheFault) {
    const BadOptionCase& c = GetParam();
    Options options;
    std::string error;
    EXPECT_EQ(parse(c.words, options, error), Request::bad);
    // Looks for the row's message as a part of the error, so wording around it may change without
    // breaking the row; the full error is printed on failure.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(KernelDouble, OptionRefused, ::testing::ValuesIn(kBadOptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kd
