// Resolution of trace domains by the rules of a trace-domains file or a domain list.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/tracing/detail/trace_rules.h"

namespace {

using common::diagnostics::tracing::TraceMode;
using common::diagnostics::tracing::details::TraceRules;

// Builds rules the way a trace-domains file is read. The default mode is set first because lines
// that name a domain without a keyword take it; then every line of file_text is parsed. Callers
// that pass no mode get verbose_log, so a bare domain line resolves to verbose_log.
TraceRules rules_from(const std::string& file_text, TraceMode default_mode = TraceMode::verbose_log) {
    TraceRules rules;
    rules.set_default_mode(default_mode);
    std::istringstream stream(file_text);
    rules.parse_domains(stream);
    return rules;
}

// One check: parse file with the verbose_log default, resolve domain and compare the result with
// expected. name becomes the generated test's name, so it must be unique and made only of letters,
// digits and underscores.
struct ResolutionCase {
    const char* name;
    const char* file;
    const char* domain;
    TraceMode expected;
};

// Lets gtest print a failing parameter as its case name instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ResolutionCase& c) {
    return out << c.name;
}

class TraceRuleResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(TraceRuleResolution, ResolvesDomainToExpectedMode) {
    const auto& c = GetParam();
    EXPECT_EQ(rules_from(c.file).resolve(c.domain), c.expected) << "domain " << c.domain;
}

// Both prefix rules match basecall_service::ReadBuffer. The longer prefix, basecall_service::Read,
// wins, and the reversed copy shows that line order does not change this.
// basecall_service::BasecallClient matches only the shorter prefix.
constexpr const char NESTED_PREFIXES[] = "basecall_service::* stdout\nbasecall_service::Read* stderr\n";
constexpr const char NESTED_PREFIXES_REVERSED[] = "basecall_service::Read* stderr\nbasecall_service::* stdout\n";
// An exact name and a prefix that covers it: the exact rule wins for ReadBuffer, and the prefix
// still serves every other basecall_service name.
constexpr const char EXACT_AND_PREFIX[] = "basecall_service::* stdout\nbasecall_service::ReadBuffer stderr\n";

// A lone * covers every domain except those starting with quillet::, and quillet::* enables
// nothing, so quillet:: domains need exact rules. An exclude on a name or prefix beats any mode,
// whatever the line order. The first mode given for a key is kept. An unknown or wrongly cased
// keyword, including none, drops its whole line. Text from # onward is ignored, as are extra words
// after the keyword. A star inside a name is literal.
INSTANTIATE_TEST_SUITE_P(
        Cases,
        TraceRuleResolution,
        ::testing::Values(
                ResolutionCase{"no_rules", "", "basecall_service::ReadBuffer", TraceMode::none},
                ResolutionCase{"lone_star_excludes_all", "* exclude\nipc_tools::RequestBroker stdout\n",
                               "ipc_tools::RequestBroker", TraceMode::none},
                ResolutionCase{"lone_star_excludes_quillet", "* exclude\nquillet::ipc_tools::RequestBroker stdout\n",
                               "quillet::ipc_tools::RequestBroker", TraceMode::none},
                ResolutionCase{"lone_star_enables_plain", "* stdout\n", "ipc_tools::RequestBroker", TraceMode::stdout},
                ResolutionCase{"lone_star_skips_quillet", "* stdout\n", "quillet::ipc_tools::RequestBroker",
                               TraceMode::none},
                ResolutionCase{"exact_beats_prefix", EXACT_AND_PREFIX, "basecall_service::ReadBuffer",
                               TraceMode::stderr},
                ResolutionCase{"prefix_for_other_names", EXACT_AND_PREFIX, "basecall_service::BasecallClient",
                               TraceMode::stdout},
                ResolutionCase{"longest_prefix", NESTED_PREFIXES, "basecall_service::ReadBuffer", TraceMode::stderr},
                ResolutionCase{"shorter_prefix", NESTED_PREFIXES, "basecall_service::BasecallClient",
                               TraceMode::stdout},
                ResolutionCase{"longest_prefix_any_line_order", NESTED_PREFIXES_REVERSED,
                               "basecall_service::ReadBuffer", TraceMode::stderr},
                ResolutionCase{"prefix_does_not_match_shorter_domain", "basecall_service::Read* stderr\n",
                               "basecall_service::Rea", TraceMode::none},
                ResolutionCase{"quillet_prefix_enables_nothing", "quillet::* stdout\n",
                               "quillet::basecall_service::ReadBuffer", TraceMode::none},
                ResolutionCase{"quillet_exact_rule", "quillet::basecall_service::ReadBuffer trace_file\n",
                               "quillet::basecall_service::ReadBuffer", TraceMode::trace_file},
                ResolutionCase{"plain_rule_does_not_enable_quillet", "basecall_service::ReadBuffer stdout\n",
                               "quillet::basecall_service::ReadBuffer", TraceMode::none},
                ResolutionCase{"first_rule_for_key_wins", "a stdout\na stderr\n", "a", TraceMode::stdout},
                ResolutionCase{"excluded_name_beats_exact", "a stdout\na exclude\n", "a", TraceMode::none},
                ResolutionCase{"excluded_prefix_beats_exact", "a::b stdout\na::* exclude\n", "a::b", TraceMode::none},
                ResolutionCase{"excluded_name_is_exact_only", "a exclude\nab stdout\n", "ab", TraceMode::stdout},
                ResolutionCase{"comment_after_domain_gives_default", "a # note\n", "a", TraceMode::verbose_log},
                ResolutionCase{"comment_after_keyword", "a stderr # note\n", "a", TraceMode::stderr},
                ResolutionCase{"words_after_keyword_ignored", "a stderr extra words\n", "a", TraceMode::stderr},
                ResolutionCase{"domain_alone_gives_default", "a\n", "a", TraceMode::verbose_log},
                ResolutionCase{"unknown_keyword_voids_line", "a none\n", "a", TraceMode::none},
                ResolutionCase{"keyword_case_matters", "a STDOUT\n", "a", TraceMode::none},
                ResolutionCase{"unknown_keyword_voids_only_its_line", "a bogus\nb stdout\n", "b", TraceMode::stdout},
                ResolutionCase{"comment_line", "# a stdout\n", "#", TraceMode::none},
                ResolutionCase{"commented_domain_not_added", "#a stdout\n", "#a", TraceMode::none},
                ResolutionCase{"carriage_returns_and_tabs", "\t a\t\tstderr \r\n  \r\n\t\n", "a", TraceMode::stderr},
                ResolutionCase{"last_line_without_newline", "x stdout\ny stderr", "y", TraceMode::stderr},
                ResolutionCase{"inner_star_is_literal", "a*b stdout\n", "a*b", TraceMode::stdout},
                ResolutionCase{"inner_star_matches_nothing_else", "a*b stdout\n", "axb", TraceMode::none},
                ResolutionCase{"win_dbg_out_keyword", "a win_dbg_out\n", "a", TraceMode::win_dbg_out},
                ResolutionCase{"custom_keyword", "a custom\n", "a", TraceMode::custom},
                ResolutionCase{"trace_file_keyword", "a* trace_file\n", "abc", TraceMode::trace_file},
                ResolutionCase{"verbose_log_keyword", "a verbose_log\n", "a", TraceMode::verbose_log}),
        [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

// With default none, a domain line without a keyword adds no rule; lines that carry a keyword
// still count.
TEST(TraceRules, DefaultModeNoneSkipsLinesWithoutMode) {
    const auto rules = rules_from("a\nb stdout\n", TraceMode::none);
    EXPECT_EQ(rules.resolve("a"), TraceMode::none);
    EXPECT_EQ(rules.resolve("b"), TraceMode::stdout);
}

// set_enabled_trace_domains stores abc with the default mode none. The set is no longer empty, yet
// resolve treats that stored none as no rule, so it returns none until the a* prefix supplies
// stdout.
TEST(TraceRules, RulesWithModeNoneCountAsAbsent) {
    TraceRules rules;
    rules.set_default_mode(TraceMode::none);
    rules.set_enabled_trace_domains("abc");
    EXPECT_FALSE(rules.empty());
    EXPECT_EQ(rules.resolve("abc"), TraceMode::none);
    // The stored exact rule with mode none does not hide a prefix rule.
    rules.add_trace_domain_mode("a*", TraceMode::stdout);
    EXPECT_EQ(rules.resolve("abc"), TraceMode::stdout);
}

// The list is split at commas. Each entry is trimmed of spaces and tabs, blank entries are
// skipped, and a trailing * makes an entry a prefix. Every entry takes the default mode, here
// stderr; the empty domain matches nothing.
TEST(TraceRules, ListEntriesAreTrimmedAndBlankOnesSkipped) {
    TraceRules rules;
    rules.set_default_mode(TraceMode::stderr);
    rules.set_enabled_trace_domains(" a::b , ,\tc::* ,");
    EXPECT_EQ(rules.resolve("a::b"), TraceMode::stderr);
    EXPECT_EQ(rules.resolve("c::anything"), TraceMode::stderr);
    EXPECT_EQ(rules.resolve(""), TraceMode::none);
}

// A list does not add to parsed rules. old, set by the file, resolves to none afterward, and new
// takes the verbose_log default.
TEST(TraceRules, ListReplacesEarlierRules) {
    auto rules = rules_from("old stdout\n");
    rules.set_enabled_trace_domains("new");
    EXPECT_EQ(rules.resolve("old"), TraceMode::none);
    EXPECT_EQ(rules.resolve("new"), TraceMode::verbose_log);
}

// With default exclude, each list entry becomes an exclusion: exact for a, prefix for b*. The
// later stdout rules for a and bc cannot lift them.
TEST(TraceRules, ListWithDefaultExcludeExcludesEveryEntry) {
    TraceRules rules;
    rules.set_default_mode(TraceMode::exclude);
    rules.set_enabled_trace_domains("a,b*");
    rules.add_trace_domain_mode("a", TraceMode::stdout);
    rules.add_trace_domain_mode("bc", TraceMode::stdout);
    EXPECT_EQ(rules.resolve("a"), TraceMode::none);
    EXPECT_EQ(rules.resolve("bc"), TraceMode::none);
}

// A second parse keeps the existing rules, so a stays stdout: the first mode for a key wins across
// parses too, while the new b is added.
TEST(TraceRules, ParsingAddsToExistingRules) {
    auto rules = rules_from("a stdout\n");
    std::istringstream more("b stderr\na stderr\n");
    rules.parse_domains(more);
    EXPECT_EQ(rules.resolve("a"), TraceMode::stdout);
    EXPECT_EQ(rules.resolve("b"), TraceMode::stderr);
}

// empty() is true only when no rule of any kind is stored. An exclusion or a mode rule, prefix or
// exact, each makes it false on its own. clear removes the rules, and the default mode afterward
// still reads verbose_log, the value rules_from set.
TEST(TraceRules, EmptyOnlyWithoutAnyRuleKind) {
    EXPECT_TRUE(rules_from("").empty());
    EXPECT_TRUE(rules_from("# only a comment\n\n").empty());
    EXPECT_FALSE(rules_from("x* exclude\n").empty());
    EXPECT_FALSE(rules_from("x exclude\n").empty());
    EXPECT_FALSE(rules_from("x* stdout\n").empty());
    auto rules = rules_from("x stdout\n");
    EXPECT_FALSE(rules.empty());
    rules.clear();
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(rules.default_mode(), TraceMode::verbose_log);
}

// get_domain_trace_mode reports the exact rule's stored mode without consulting exclusions,
// whereas resolve lets the exclusion of a win.
TEST(TraceRules, DomainModeIgnoresExclusions) {
    const auto rules = rules_from("a stdout\na exclude\n");
    EXPECT_EQ(rules.get_domain_trace_mode("a"), TraceMode::stdout);
    EXPECT_EQ(rules.resolve("a"), TraceMode::none);
}

}  // namespace
