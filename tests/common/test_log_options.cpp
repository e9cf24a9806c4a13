/*
 * Checks severity name conversion, the LoggerOptionsUtils sink editors and the option sets built
 * by the default builders. The editor table edits only the stdout_stream sink and compares its
 * severities, traces and enabled flag with the expected state. An editor enables a sink only when
 * it adds something new, and disables it when both lists end up empty. An unset target list means
 * all four sinks. The builder tests compare the four sinks by index with expected rows in
 * expect_sinks().
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/logging/logger_options.h"

namespace {

using common::logging::Loggers;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::SinkOptions;
using common::logging::attributes::SeverityLevel;
using Severities = std::vector<SeverityLevel>;
using Traces = std::unordered_set<std::string>;

// Names are lower-case and conversion works both ways for all six severities listed.
TEST(SeverityNames, RoundTripEverySeverity) {
    const std::vector<std::pair<SeverityLevel, std::string>> table = {
            {SeverityLevel::trace, "trace"}, {SeverityLevel::verbose, "verbose"}, {SeverityLevel::message, "message"},
            {SeverityLevel::info, "info"},   {SeverityLevel::warning, "warning"}, {SeverityLevel::error, "error"}};
    for (const auto& [level, name] : table) {
        EXPECT_EQ(name, common::logging::attributes::to_string(level));
        EXPECT_EQ(level, common::logging::attributes::get_severity_by_name(name));
    }
}

TEST(SeverityNames, ValuesOutsideTheEnumerationAreUnknown) {
    for (int value : {6, 7, 255}) {
        // Any value outside the enumeration, including 255, maps to "unknown" instead of throwing.
        EXPECT_STREQ("unknown", common::logging::attributes::to_string(static_cast<SeverityLevel>(value)));
    }
}

TEST(SeverityNames, UnknownNamesThrowWithTheText) {
    // Lookup is exact: upper case, an empty string and a leading space all throw, and the message
    // ends with the rejected text.
    for (const std::string name : {"Error", "", " error", "bogus"}) {
        try {
            common::logging::attributes::get_severity_by_name(name);
            FAIL() << "no exception for '" << name << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("unable to find severity for string: " + name, e.what());
        }
    }
}

SinkOptions sink_with(Severities severities, Traces traces, bool enabled) {
    SinkOptions sink;
    sink.severities = std::move(severities);
    sink.custom_traces = std::move(traces);
    sink.enabled = enabled;
    return sink;
}

// before is placed in the stdout_stream sink, edit runs on the whole options, and the last three
// fields give that sink's expected state.
struct EditCase {
    const char* name;
    SinkOptions before;
    std::function<void(LoggerOptions&)> edit;
    Severities severities_after;
    Traces traces_after;
    bool enabled_after;
};

class SinkEditors : public ::testing::TestWithParam<EditCase> {};

TEST_P(SinkEditors, EditTheListedSinkOnly) {
    const auto& c = GetParam();
    LoggerOptions options;
    options.sink(Loggers::stdout_stream) = c.before;
    c.edit(options);
    const auto& sink = options.sink(Loggers::stdout_stream);
    EXPECT_EQ(c.severities_after, sink.severities);
    EXPECT_EQ(c.traces_after, sink.custom_traces);
    EXPECT_EQ(c.enabled_after, sink.enabled);
    // The other sinks are untouched unless the edit covered all four.
    EXPECT_TRUE(options.sink(Loggers::core_file).severities.empty());
}

const std::vector<Loggers> stdout_only{Loggers::stdout_stream};

void add(LoggerOptions& o, SeverityLevel s) { LoggerOptionsUtils::AddSeverity(o, s, stdout_only); }
void remove(LoggerOptions& o, SeverityLevel s) {
    // An engaged optional restricts the removal to the listed sinks; an empty one would cover all
    // four.
    LoggerOptionsUtils::RemoveSeverity(o, s, boost::optional<std::vector<Loggers>>(stdout_only));
}
void add_trace(LoggerOptions& o, const std::string& c) { LoggerOptionsUtils::AddCustomTrace(o, c, stdout_only); }
void remove_trace(LoggerOptions& o, const std::string& c) {
    boost::optional<std::vector<Loggers>> targets(stdout_only);
    LoggerOptionsUtils::RemoveCustomTrace(o, c, targets);
}

// The rows show that adding a severity or trace already present leaves a disabled sink disabled.
// Adding appends in call order, and removal drops every duplicate. A sink is disabled when its
// last severity goes and it has no traces, even if the removed value was never listed.
INSTANTIATE_TEST_SUITE_P(
        Table, SinkEditors,
        ::testing::Values(
                EditCase{"AddNewEnables", sink_with({}, {}, false),
                         [](LoggerOptions& o) { add(o, SeverityLevel::info); }, {SeverityLevel::info}, {}, true},
                EditCase{"AddListedLeavesDisabled", sink_with({SeverityLevel::info}, {}, false),
                         [](LoggerOptions& o) { add(o, SeverityLevel::info); }, {SeverityLevel::info}, {}, false},
                EditCase{"AddKeepsInsertionOrder", sink_with({SeverityLevel::error}, {}, true),
                         [](LoggerOptions& o) { add(o, SeverityLevel::trace); },
                         {SeverityLevel::error, SeverityLevel::trace}, {}, true},
                EditCase{"RemoveLastWithTraceStaysEnabled", sink_with({SeverityLevel::info}, {"ipc"}, true),
                         [](LoggerOptions& o) { remove(o, SeverityLevel::info); }, {}, {"ipc"}, true},
                EditCase{"RemoveLastDisables", sink_with({SeverityLevel::info}, {}, true),
                         [](LoggerOptions& o) { remove(o, SeverityLevel::info); }, {}, {}, false},
                EditCase{"RemoveUnlistedFromEmptyDisables", sink_with({}, {}, true),
                         [](LoggerOptions& o) { remove(o, SeverityLevel::warning); }, {}, {}, false},
                EditCase{"RemoveDropsEveryDuplicate",
                         sink_with({SeverityLevel::error, SeverityLevel::warning, SeverityLevel::error}, {}, true),
                         [](LoggerOptions& o) { remove(o, SeverityLevel::error); }, {SeverityLevel::warning}, {},
                         true},
                EditCase{"AddTraceEnables", sink_with({}, {}, false),
                         [](LoggerOptions& o) { add_trace(o, "ipc"); }, {}, {"ipc"}, true},
                EditCase{"AddListedTraceLeavesDisabled", sink_with({}, {"ipc"}, false),
                         [](LoggerOptions& o) { add_trace(o, "ipc"); }, {}, {"ipc"}, false},
                EditCase{"RemoveLastTraceDisables", sink_with({}, {"ipc"}, true),
                         [](LoggerOptions& o) { remove_trace(o, "ipc"); }, {}, {}, false},
                EditCase{"RemoveTraceKeepsSeverities", sink_with({SeverityLevel::info}, {"ipc"}, true),
                         [](LoggerOptions& o) { remove_trace(o, "ipc"); }, {SeverityLevel::info}, {}, true}),
        [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// boost::none covers all four sinks; each keeps error and so stays enabled. The trace is added to
// two sinks and then removed with an empty optional, which clears it everywhere.
TEST(SinkEditors, RemoveWithoutListCoversAllFourSinks) {
    LoggerOptions options;
    for (auto& sink : options.sinks) {
        sink = sink_with({SeverityLevel::warning, SeverityLevel::error}, {}, true);
    }
    LoggerOptionsUtils::RemoveSeverity(options, SeverityLevel::warning, boost::none);
    for (const auto& sink : options.sinks) {
        EXPECT_EQ(Severities{SeverityLevel::error}, sink.severities);
        EXPECT_TRUE(sink.enabled);
    }
    boost::optional<std::vector<Loggers>> all;
    LoggerOptionsUtils::AddCustomTrace(options, "ipc", {Loggers::core_file, Loggers::verbose_file});
    LoggerOptionsUtils::RemoveCustomTrace(options, "ipc", all);
    for (const auto& sink : options.sinks) {
        EXPECT_TRUE(sink.custom_traces.empty());
    }
}

// One row per sink: enabled, severities, traces, layout flags (timestamp, channel, severity,
// function, thread id).
struct SinkRow {
    bool enabled;
    Severities severities;
    Traces traces;
    // Compared element by element with the FormatterSettings fields in the order listed above.
    std::array<bool, 5> layout;
};

// Row i is checked against options.sinks[i], so the rows must follow the sinks array order;
// SCOPED_TRACE tags each failure with that index.
void expect_sinks(const LoggerOptions& options, const std::array<SinkRow, 4>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("sink " + std::to_string(i));
        const auto& sink = options.sinks[i];
        const auto& f = sink.formatter_settings;
        EXPECT_EQ(rows[i].enabled, sink.enabled);
        EXPECT_EQ(rows[i].severities, sink.severities);
        EXPECT_EQ(rows[i].traces, sink.custom_traces);
        EXPECT_EQ(rows[i].layout,
                  (std::array<bool, 5>{f.show_timestamp, f.show_channel, f.show_severity, f.show_function,
                                       f.show_thread_id}));
    }
}

using S = SeverityLevel;

// Only timestamp, severity and function are on by default, and a new SinkOptions starts disabled.
TEST(DefaultBuilders, FormatterSettingsDefaults) {
    const common::logging::FormatterSettings f;
    EXPECT_TRUE(f.show_timestamp);
    EXPECT_FALSE(f.show_channel);
    EXPECT_TRUE(f.show_severity);
    EXPECT_TRUE(f.show_function);
    EXPECT_FALSE(f.show_thread_id);
    EXPECT_FALSE(SinkOptions{}.enabled);
}

TEST(DefaultBuilders, LibraryDefaults) {
    const auto options = LoggerOptionsUtils::GetLibraryDefaultOptions();
    // Severity lists are vectors, so their order is part of the expectation.
    expect_sinks(options, {{{false, {}, {}, {true, false, true, true, false}},
                            {true, {S::warning, S::error}, {}, {false, true, false, true, false}},
                            {true, {S::message}, {}, {false, false, false, false, false}},
                            {false, {}, {}, {true, false, true, true, false}}}});
    EXPECT_TRUE(options.log_folder.empty());
    EXPECT_TRUE(options.core_log_name.empty());
    EXPECT_TRUE(options.verbose_log_name.empty());
}

TEST(DefaultBuilders, InitData) {
    const auto options = LoggerOptionsUtils::GetDefaultInitData();
    // Unlike the library defaults, every sink shows channel and thread id, and the log names are
    // set.
    expect_sinks(options, {{{false, {}, {}, {true, true, false, true, true}},
                            {true, {S::error, S::warning}, {}, {false, true, false, true, true}},
                            {true, {S::info, S::message}, {}, {false, true, false, true, true}},
                            {false, {}, {}, {true, true, false, true, true}}}});
    EXPECT_EQ("core", options.core_log_name);
    EXPECT_EQ("core_verbose", options.verbose_log_name);
}

// The first three fields feed GetDefaultTavikLogOptions. Only sinks 2 and 3 vary with them, so the
// first two rows are fixed in the test body.
struct AppDefaultsCase {
    const char* name;
    bool suppress_stdout;
    bool verbose_logging;
    std::string trace_list;
    SinkRow stdout_row;
    SinkRow verbose_row;
};

class ApplicationDefaults : public ::testing::TestWithParam<AppDefaultsCase> {};

TEST_P(ApplicationDefaults, BuildsTheTable) {
    const auto& c = GetParam();
    const auto options = LoggerOptionsUtils::GetDefaultTavikLogOptions(c.suppress_stdout, c.verbose_logging,
                                                                        c.trace_list);
    expect_sinks(options, {{{true, {S::message, S::info, S::warning, S::error}, {}, {true, true, false, false, false}},
                            {true, {S::warning, S::error}, {}, {false, true, false, true, false}},
                            c.stdout_row,
                            c.verbose_row}});
    EXPECT_TRUE(options.log_folder.empty());
    EXPECT_TRUE(options.core_log_name.empty());
    EXPECT_TRUE(options.verbose_log_name.empty());
}

// stdout_off has empty severities as well as enabled false, so suppression clears the list too.
const SinkRow stdout_on{true, {S::message}, {}, {false, false, false, false, false}};
const SinkRow stdout_off{false, {}, {}, {false, false, false, false, false}};
const Severities verbose_set{S::verbose, S::message, S::info, S::warning, S::error};

// The trace list is split on commas without trimming, and empty pieces become the "" trace; the
// set collapses repeats. Any non-empty list enables sink 3 with channel, severity, function and
// timestamp on, even without verbose logging. For example, "ipc,,engine," gives {"ipc", "engine",
// ""}.
INSTANTIATE_TEST_SUITE_P(
        Table, ApplicationDefaults,
        ::testing::Values(
                AppDefaultsCase{"Plain", false, false, "", stdout_on,
                                {false, {}, {}, {true, false, true, true, false}}},
                AppDefaultsCase{"Verbose", false, true, "", stdout_on,
                                {true, verbose_set, {}, {true, true, true, true, false}}},
                AppDefaultsCase{"TracesOnly", true, false, "ipc,,engine,", stdout_off,
                                {true, {}, {"ipc", "engine", ""}, {true, true, true, true, false}}},
                AppDefaultsCase{"LeadingCommaAndRepeats", false, false, ",a,a", stdout_on,
                                {true, {}, {"", "a"}, {true, true, true, true, false}}},
                AppDefaultsCase{"PiecesNotTrimmed", false, true, " a ,b", stdout_on,
                                {true, verbose_set, {" a ", "b"}, {true, true, true, true, false}}}),
        [](const ::testing::TestParamInfo<AppDefaultsCase>& info) { return std::string(info.param.name); });

// LoggerOptions copies deeply: editing the copy's core_file leaves the original's list empty.
TEST(LoggerOptionsValue, CopiesAreIndependent) {
    auto options = LoggerOptionsUtils::GetDefaultInitData();
    auto copy = options;
    LoggerOptionsUtils::AddSeverity(copy, S::trace, {Loggers::core_file});
    EXPECT_TRUE(options.sink(Loggers::core_file).severities.empty());
    EXPECT_EQ(Severities{S::trace}, copy.sink(Loggers::core_file).severities);
}

}  // namespace
