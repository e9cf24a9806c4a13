// Trace lines as written: layout, duration texts, timed scopes, lazy texts and the
// domains of traced types, captured through a custom writer.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logging/logger_options.h"
#include "common/state/json_formatter.h"
#include "common/state/state_logging.h"
#include "common/tracing/detail/trace_line.h"
#include "common/tracing/trace.h"

namespace tracing_test {

// Tag types naming domains; each test uses its own, because a domain is resolved
// once per process.
struct EnabledLayout {};
// Each tag named Enabled* matches the "tracing_test::Enabled*" prefix rule of DOMAINS, so its
// trace context is active.
struct EnabledEmptyMessage {};
struct EnabledTimed {};
struct EnabledUntimed {};
struct EnabledLazy {};
struct EnabledQuillet {};
struct EnabledOrder {};
struct EnabledMoved {};
// DOMAINS names this type both plainly and with "exclude", and DisabledDomainsWriteNothing expects
// it inactive.
struct ExcludedByName {};
// Matches no rule of DOMAINS.
struct Disabled {};
// Its rule carries "verbose_log", which keeps it inactive while no log sink takes verbose records.
struct VerboseUnrecorded {};
// Used only to show that template arguments stay in a domain name.
template <typename T>
struct Wrapper {};
// Private inheritance from TraceDomain<Traced> lets members call create_trace unqualified, writing
// under this type's own domain, enabled by its exact rule.
class Traced : private common::diagnostics::tracing::TraceDomain<Traced> {
public:
    // The scope lives to the end of run, so one call writes an [ENTER] and a [LEAVE] line.
    void run() { auto trace = create_trace("run"); }
};

}  // namespace tracing_test

namespace {

// Its domain name "(anonymous namespace)::Anonymous" holds a blank, so only the "(anonymous*"
// prefix rule reaches it.
struct Anonymous {};

namespace tracing = common::diagnostics::tracing;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// One rule per line: a name, or a prefix ending in "*", optionally followed by a word such as
// "exclude" or "verbose_log"; text after "#" is ignored.
constexpr const char DOMAINS[] =
        "tracing_test::Enabled*\n"
        "tracing_test::Traced\n"
        "tracing_test::ExcludedByName\n"
        "tracing_test::ExcludedByName exclude\n"
        "tracing_test::VerboseUnrecorded verbose_log\n"
        "quillet::tracing_test::EnabledQuillet\n"
        "common::diagnostics::state::* # the registry and the formatters\n"
        "(anonymous* # a name with a blank is reachable only through a prefix\n";

// Lines reaching the custom output, in writing order.
class CapturedLines {
public:
    // Locked so that containing can read the list while lines are being added.
    void add(const std::string& line) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    // Every line written so far whose text contains `needle`; waits for queued lines.
    std::vector<std::string> containing(const std::string& needle) {
        // Flushing first lets lines still queued by earlier calls reach add before the search; the
        // mutex is taken only afterwards, leaving add free meanwhile.
        tracing::flush();
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const auto& line : m_lines) {
            if (line.find(needle) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A function-local static shared by all tests: lines accumulate across tests, so each test filters
// by a name of its own domain.
CapturedLines& captured() {
    static CapturedLines lines;
    return lines;
}

// Runs once before any test; the rules must be set before a domain is first resolved, since each
// is resolved once per process.
class CustomOutput : public ::testing::Environment {
public:
    void SetUp() override {
        tracing::testability::set_custom_trace_writer([](const std::string& line) { captured().add(line); });
        std::istringstream domains(DOMAINS);
        tracing::testability::configure_trace_domains(domains);
    }
};

// A namespace-scope initialiser registers the environment before main runs the tests; Google Test
// takes ownership of the allocated object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new CustomOutput);

// "<ms>.<3 digits>ms  thread:<id> "; a trace line begins with this.
const std::string LINE_START = R"(^[0-9]+\.[0-9]{3}ms  thread:[0-9]+ )";
// An elapsed time as duration_text writes it, ending in one blank.
const std::string DURATION = R"([0-9]+\.[0-9]{3}ms )";

// A scope writes [ENTER] when created and [LEAVE] when destroyed, each with one trailing blank; a
// message follows [TRACE] after two blanks.
TEST(TraceLines, ScopeWritesEntryMessageAndExitLines) {
    {
        auto trace = tracing::TraceDomain<tracing_test::EnabledLayout>::create_trace("run");
        trace.message("hello world");
    }
    EXPECT_THAT(captured().containing("EnabledLayout"),
                ElementsAre(MatchesRegex(LINE_START + R"(tracing_test::EnabledLayout::run \[ENTER\] $)"),
                            MatchesRegex(LINE_START + R"(tracing_test::EnabledLayout::run \[TRACE\]  hello world$)"),
                            MatchesRegex(LINE_START + R"(tracing_test::EnabledLayout::run \[LEAVE\] $)")));
}

// The id after "thread:" must equal the writing thread's std::thread::id as streamed inside that
// thread.
TEST(TraceLines, LineCarriesTheCallingThread) {
    std::ostringstream id;
    std::thread([&] {
        id << std::this_thread::get_id();
        tracing::TraceDomain<tracing_test::EnabledOrder>::write_trace("thread", "x");
    }).join();
    EXPECT_THAT(captured().containing("EnabledOrder::thread"),
                ElementsAre(HasSubstr("ms  thread:" + id.str() + " tracing_test::EnabledOrder::thread [TRACE]  x")));
}

TEST(TraceLines, EmptyMessageEndsWithTagAndOneBlank) {
    tracing::TraceDomain<tracing_test::EnabledEmptyMessage>::write_trace("f", "");
    EXPECT_THAT(captured().containing("EnabledEmptyMessage"), ElementsAre(EndsWith("::f [TRACE]  ")));
}

// The third argument true times the scope, so timed_message and the [LEAVE] line append a
// duration.
TEST(TraceLines, TimedScopeReportsElapsedTimes) {
    {
        tracing::Trace trace(tracing::TraceDomain<tracing_test::EnabledTimed>::get_trace_context(), "work", true);
        trace.timed_message("half way");
    }
    EXPECT_THAT(captured().containing("EnabledTimed"),
                ElementsAre(MatchesRegex(LINE_START + R"(tracing_test::EnabledTimed::work \[ENTER\] $)"),
                            MatchesRegex(LINE_START + R"(tracing_test::EnabledTimed::work \[TRACE\]  half way )" +
                                         DURATION + "$"),
                            MatchesRegex(LINE_START + R"(tracing_test::EnabledTimed::work \[LEAVE\]  )" + DURATION +
                                         "$")));
}

// In an untimed scope timed_message writes its text alone.
TEST(TraceLines, TimedMessageOfUntimedScopeIsPlain) {
    {
        auto trace = tracing::TraceDomain<tracing_test::EnabledUntimed>::create_trace("work");
        trace.timed_message("plain");
    }
    EXPECT_THAT(captured().containing("EnabledUntimed"),
                ElementsAre(EndsWith("[ENTER] "), EndsWith("::work [TRACE]  plain"), EndsWith("::work [LEAVE] ")));
}

// Only the second object closes the scope: one [ENTER] from the creation, one [LEAVE] from the
// second, none from the moved-from first.
TEST(TraceLines, MovedScopeClosesOnce) {
    {
        auto first = tracing::TraceDomain<tracing_test::EnabledMoved>::create_trace("once");
        tracing::Trace second(std::move(first));
        second.message("after move");
    }
    EXPECT_THAT(captured().containing("EnabledMoved"),
                ElementsAre(EndsWith("[ENTER] "), EndsWith("[TRACE]  after move"), EndsWith("[LEAVE] ")));
}

// The text function runs only for active contexts: the disabled calls, and EnabledLazy's quillet
// with no rule of its own, leave builds at 0; the one enabled message makes it 1.
TEST(TraceLines, LazyTextIsBuiltOnlyForEnabledDomains) {
    int builds = 0;
    const auto text = [&builds] {
        ++builds;
        return std::string("built");
    };
    {
        auto disabled = tracing::TraceDomain<tracing_test::Disabled>::create_trace("lazy");
        disabled.message(std::function<std::string()>(text));
        tracing::TraceDomain<tracing_test::Disabled>::write_quillet("lazy", text);
        tracing::TraceDomain<tracing_test::EnabledLazy>::write_quillet("lazy", text);  // quillet needs an exact rule
    }
    EXPECT_EQ(builds, 0);
    {
        auto enabled = tracing::TraceDomain<tracing_test::EnabledLazy>::create_trace("lazy");
        enabled.message(std::function<std::string()>(text));
    }
    EXPECT_EQ(builds, 1);
    EXPECT_THAT(captured().containing("EnabledLazy::lazy [TRACE]"), ElementsAre(EndsWith("[TRACE]  built")));
}

// Only an active context calls the function, and calling an empty std::function throws
// std::bad_function_call.
TEST(TraceLines, EmptyLazyTextThrowsOnlyWhenEnabled) {
    const std::function<std::string()> empty;
    EXPECT_NO_THROW(tracing::TraceDomain<tracing_test::Disabled>::get_trace_context()->write_message("f", empty));
    EXPECT_THROW(tracing::TraceDomain<tracing_test::EnabledLazy>::get_trace_context()->write_message("f", empty),
                 std::bad_function_call);
}

TEST(TraceLines, DisabledDomainsWriteNothing) {
    {
        auto trace = tracing::TraceDomain<tracing_test::Disabled>::create_trace("silent");
        trace.message("nothing");
        auto excluded = tracing::TraceDomain<tracing_test::ExcludedByName>::create_trace("silent");
    }
    EXPECT_FALSE(tracing::TraceDomain<tracing_test::Disabled>::get_trace_context()->is_active());
    EXPECT_FALSE(tracing::TraceDomain<tracing_test::ExcludedByName>::get_trace_context()->is_active());
    EXPECT_THAT(captured().containing("::silent"), IsEmpty());
}

// The domain's state is fixed when first resolved, so SetDefaultLogOptions must come first; no
// other test resolves this domain.
TEST(TraceLines, VerboseLogDomainIsDisabledWhileNoSinkTakesVerboseRecords) {
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();  // verbose goes nowhere
    EXPECT_FALSE(tracing::TraceDomain<tracing_test::VerboseUnrecorded>::get_trace_context()->is_active());
}

// The exact quillet rule activates EnabledQuillet's quillet context; EnabledLayout's stays
// inactive although its trace context matches Enabled*.
TEST(TraceLines, QuilletDomainNeedsItsExactRule) {
    EXPECT_TRUE(tracing::TraceDomain<tracing_test::EnabledQuillet>::get_quillet_context()->is_active());
    EXPECT_FALSE(tracing::TraceDomain<tracing_test::EnabledLayout>::get_quillet_context()->is_active());
    {
        auto trace = tracing::TraceDomain<tracing_test::EnabledQuillet>::create_quillet("push");
        tracing::TraceDomain<tracing_test::EnabledQuillet>::write_quillet("ping", [] { return std::string("pong"); });
    }
    EXPECT_THAT(captured().containing("quillet::"),
                ElementsAre(HasSubstr(" quillet::tracing_test::EnabledQuillet::push [ENTER] "),
                            HasSubstr(" quillet::tracing_test::EnabledQuillet::ping [TRACE]  pong"),
                            HasSubstr(" quillet::tracing_test::EnabledQuillet::push [LEAVE] ")));
}

// Threads may interleave, but each thread's indices must appear 0 to 199 in order; next[t] is the
// index expected from thread t, and every entry reaching 200 shows no line was lost.
TEST(TraceLines, LinesOfOneThreadKeepTheirOrderAcrossThreads) {
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; ++i) {
                tracing::TraceDomain<tracing_test::EnabledOrder>::write_trace(
                        "ordered", std::to_string(t) + ":" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> next(THREADS, 0);
    for (const auto& line : captured().containing("EnabledOrder::ordered")) {
        int thread = -1;
        int index = -1;
        // The text after the tag is "<thread>:<index>"; the blank in the format skips the blanks
        // before it.
        const auto text = line.substr(line.find(tracing::details::TRACE_TAG) + std::strlen(tracing::details::TRACE_TAG));
        ASSERT_EQ(std::sscanf(text.c_str(), " %d:%d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < THREADS) << line;
        EXPECT_EQ(index, next[thread]++) << line;
    }
    EXPECT_EQ(next, std::vector<int>(THREADS, LINES));
}

// Names are demangled types: the unnamed namespace reads "(anonymous namespace)", template
// arguments stay and quillet names gain "quillet::".
TEST(TraceDomains, NamesAreCleanedDemangledTypeNames) {
    using tracing::details::type_domain_name;
    EXPECT_EQ(type_domain_name(typeid(tracing_test::EnabledLayout)), "tracing_test::EnabledLayout");
    EXPECT_EQ(type_domain_name(typeid(Anonymous)), "(anonymous namespace)::Anonymous");
    EXPECT_EQ(type_domain_name(typeid(tracing_test::Wrapper<int>)), "tracing_test::Wrapper<int>");
    EXPECT_EQ(tracing::details::quillet_domain_name(typeid(tracing_test::Traced)), "quillet::tracing_test::Traced");
}

TEST(TraceDomains, TracedClassUsesItsOwnDomain) {
    tracing_test::Traced().run();
    EXPECT_THAT(captured().containing("Traced::run"),
                ElementsAre(HasSubstr(" tracing_test::Traced::run [ENTER] "),
                            HasSubstr(" tracing_test::Traced::run [LEAVE] ")));
}

// The state code traces under the "common::diagnostics::state::*" rule, its ScopedSection through
// "(anonymous*"; one request writes two ScopedSection lines.
TEST(TraceDomains, StateReportingTracesInItsDomains) {
    struct Provider : common::diagnostics::state::StateProvider {
        void report_state(common::diagnostics::state::StateLogger& logger) const override {
            auto section = logger.create_child_section("inner");
        }
    } provider;
    common::diagnostics::state::context::register_provider(&provider, "traced_provider");
    common::diagnostics::state::context::request_state(common::diagnostics::state::JsonFormatter());
    EXPECT_THAT(captured().containing("common::diagnostics::state::context::StateLogging::register_provider"),
                ElementsAre(EndsWith("[ENTER] "), EndsWith("[TRACE]  traced_provider"), EndsWith("[LEAVE] ")));
    EXPECT_THAT(captured().containing("StateLogging::get_state"), ElementsAre(EndsWith("[ENTER] "), EndsWith("[LEAVE] ")));
    EXPECT_THAT(captured().containing("detail::ConcreteStateLogger::ConcreteStateLogger"),
                ElementsAre(EndsWith("[TRACE]  ")));
    EXPECT_THAT(captured().containing(" (anonymous namespace)::ScopedSection::ScopedSection [TRACE]  "),
                ::testing::SizeIs(2));
    EXPECT_THAT(captured().containing("common::diagnostics::state::JsonFormatter::operator()"),
                ElementsAre(EndsWith("[ENTER] "), EndsWith("[LEAVE] ")));
}

struct DurationCase {
    long long nanoseconds;
    const char* text;
};
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.nanoseconds << " ns -> \"" << c.text << '"'; }

class DurationText : public ::testing::TestWithParam<DurationCase> {};

// Truncated, not rounded: 999 ns gives 0.000ms and 1999999 ns gives 1.999ms, and
// 1700000000123456789 ns shows unbounded whole milliseconds, 1700000000123.456ms.
TEST_P(DurationText, TruncatesToMicroseconds) {
    EXPECT_EQ(tracing::details::duration_text(std::chrono::nanoseconds(GetParam().nanoseconds)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DurationText,
                         ::testing::Values(DurationCase{0, "0.000ms "},
                                           DurationCase{999, "0.000ms "},
                                           DurationCase{1000, "0.001ms "},
                                           DurationCase{1234567, "1.234ms "},
                                           DurationCase{1999999, "1.999ms "},
                                           DurationCase{2000000, "2.000ms "},
                                           DurationCase{1700000000123456789LL, "1700000000123.456ms "}));

// The assertion resolves EnabledLayout, caching its active context, before the failing
// configuration clears the rules.
TEST(TraceConfigurationHooks, UnreadableDomainsFileLeavesNoRules) {
    // Domains resolved before the rules were cleared keep their contexts.
    ASSERT_TRUE(tracing::TraceDomain<tracing_test::EnabledLayout>::get_trace_context()->is_active());
    tracing::testability::configure_trace_domains("/nonexistent/tracing/domains.txt");
    // create_trace_context builds a new context from the current rules, bypassing the per-type
    // cache the next check reads.
    EXPECT_FALSE(tracing::details::create_trace_context("tracing_test::EnabledLayout")->is_active());
    EXPECT_TRUE(tracing::TraceDomain<tracing_test::EnabledLayout>::get_trace_context()->is_active());
    std::istringstream domains(DOMAINS);
    // Restoring the rules leaves tests that run later with the same configuration.
    tracing::testability::configure_trace_domains(domains);
    EXPECT_TRUE(tracing::details::create_trace_context("tracing_test::EnabledLayout")->is_active());
}

}  // namespace
