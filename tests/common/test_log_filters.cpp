/*
 * Checks, case by case, whether the filters from DefineSeverityFilter, DefineRejectFilter and
 * DefineGlobalFilter accept a record. Each table row supplies a factory for the filter, a Record
 * and the expected verdict. passes() turns the Record into a frozen attribute value set holding
 * only a "Severity" and a "Channel" value, then calls the filter on it. The rows show how a trace
 * list changes decisions. Once a trace list is given, trace records are judged by their channel
 * even when trace is also a listed severity. A trace record with no channel still passes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/constant.hpp>

#include "common/logging/log_filters.h"

namespace {

using common::logging::Loggers;
using common::logging::LoggerOptions;
using common::logging::LoggerOptionsUtils;
using common::logging::attributes::SeverityLevel;
using S = SeverityLevel;

// A record's attribute values: an optional severity and an optional channel.
struct Record {
    // Left empty to leave the "Severity" attribute out of the record entirely.
    std::optional<SeverityLevel> severity;
    // Left empty to leave the "Channel" attribute out, which trace-list filters treat differently
    // from a channel that is present but unlisted.
    std::optional<std::string> channel;
    bool severity_as_int = false;  // severity present but of another type
};

// Only the attributes that are set get inserted, so a missing severity or channel is truly absent
// rather than default-valued. With severity_as_int the value is stored as int, so a filter that
// reads SeverityLevel finds the name but not the type.
bool passes(const boost::log::filter& filter, const Record& record) {
    boost::log::attribute_set attrs;
    if (record.severity) {
        if (record.severity_as_int) {
            attrs.insert("Severity", boost::log::attributes::constant<int>(static_cast<int>(*record.severity)));
        } else {
            attrs.insert("Severity", boost::log::attributes::constant<SeverityLevel>(*record.severity));
        }
    }
    if (record.channel) {
        attrs.insert("Channel", boost::log::attributes::constant<std::string>(*record.channel));
    }
    // The attribute_value_set constructor takes source, thread and global sets; passing empty sets
    // for the last two keeps the record to exactly the attributes built above.
    boost::log::attribute_set empty;
    boost::log::attribute_value_set values(attrs, empty, empty);
    // freeze() fetches every attribute value into the set before the filter looks them up.
    values.freeze();
    return filter(values);
}

// name becomes the gtest parameter name, so it must be a valid identifier; make builds a fresh
// filter for each test run.
struct FilterCase {
    const char* name;
    std::function<boost::log::filter()> make;
    Record record;
    bool expected;
};

class LogFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilters, DecideAsExpected) {
    const auto& c = GetParam();
    EXPECT_EQ(c.expected, passes(c.make(), c.record));
}

boost::log::filter severity_only(std::vector<S> severities) {
    return common::logging::DefineSeverityFilter(std::move(severities));
}
boost::log::filter severity_and_trace(std::vector<S> severities, std::unordered_set<std::string> traces) {
    return common::logging::DefineSeverityFilter(std::move(severities), std::move(traces));
}
// The union of every sink in the library defaults; the table expects warning, error and message to
// pass, verbose and info to be rejected, and trace to pass only without a channel.
boost::log::filter library_defaults_union() {
    return common::logging::DefineGlobalFilter(LoggerOptionsUtils::GetLibraryDefaultOptions());
}
// verbose_file is disabled and core_file is never enabled, yet the table expects verbose and the
// "ipc" trace to pass. The union therefore gathers severities and traces from every sink whatever
// its enabled flag.
boost::log::filter union_with_disabled_verbose_sink() {
    LoggerOptions options;
    options.sink(Loggers::stderr_stream).severities = {S::error};
    options.sink(Loggers::stderr_stream).enabled = true;
    options.sink(Loggers::verbose_file).severities = {S::verbose};
    options.sink(Loggers::verbose_file).enabled = false;
    options.sink(Loggers::core_file).custom_traces = {"ipc"};
    return common::logging::DefineGlobalFilter(options);
}

// Shared factories so several rows test the same filter shape; each call still builds a new
// filter.
const auto warn_error = [] { return severity_only({S::warning, S::error}); };
const auto info_ipc = [] { return severity_and_trace({S::info}, {"ipc"}); };
const auto trace_ipc = [] { return severity_and_trace({S::trace}, {"ipc"}); };

// The name generator reuses each row's name, so failures are reported as
// Table/LogFilters.DecideAsExpected/<name>.
INSTANTIATE_TEST_SUITE_P(
        Table, LogFilters,
        ::testing::Values(
                FilterCase{"EmptyListRejects", [] { return severity_only({}); }, {S::error, "error"}, false},
                FilterCase{"SeverityPassesWarning", warn_error, {S::warning, "warning"}, true},
                FilterCase{"SeverityPassesError", warn_error, {S::error, std::nullopt}, true},
                FilterCase{"SeverityRejectsInfo", warn_error, {S::info, "info"}, false},
                FilterCase{"SeverityRejectsMissing", warn_error, {std::nullopt, "warning"}, false},
                FilterCase{"SeverityRejectsOtherType", warn_error, {S::warning, "warning", true}, false},
                FilterCase{"SeverityListedTracePassesAnyChannel", [] { return severity_only({S::trace}); },
                           {S::trace, "engine"}, true},
                FilterCase{"TracePassesInfo", info_ipc, {S::info, "info"}, true},
                FilterCase{"TracePassesListedChannel", info_ipc, {S::trace, "ipc"}, true},
                FilterCase{"TraceRejectsOtherChannel", info_ipc, {S::trace, "engine"}, false},
                FilterCase{"TraceChannelIsCaseSensitive", info_ipc, {S::trace, "IPC"}, false},
                FilterCase{"TracePassesWithoutChannel", info_ipc, {S::trace, std::nullopt}, true},
                FilterCase{"TraceRejectsVerbose", info_ipc, {S::verbose, "ipc"}, false},
                FilterCase{"TraceRejectsMissingSeverity", info_ipc, {std::nullopt, "ipc"}, false},
                FilterCase{"TraceByChannelOnlyEvenWhenListed", trace_ipc, {S::trace, "engine"}, false},
                FilterCase{"RejectAll", [] { return common::logging::DefineRejectFilter(); }, {S::error, "error"},
                           false},
                FilterCase{"UnionPassesWarning", library_defaults_union, {S::warning, "warning"}, true},
                FilterCase{"UnionPassesError", library_defaults_union, {S::error, "error"}, true},
                FilterCase{"UnionPassesMessage", library_defaults_union, {S::message, "info"}, true},
                FilterCase{"UnionRejectsVerbose", library_defaults_union, {S::verbose, "verbose"}, false},
                FilterCase{"UnionRejectsInfo", library_defaults_union, {S::info, "info"}, false},
                FilterCase{"UnionRejectsTraceWithChannel", library_defaults_union, {S::trace, "ipc"}, false},
                FilterCase{"UnionPassesTraceWithoutChannel", library_defaults_union, {S::trace, std::nullopt}, true},
                FilterCase{"UnionCountsDisabledSinks", union_with_disabled_verbose_sink, {S::verbose, "verbose"},
                           true},
                FilterCase{"UnionCollectsTraces", union_with_disabled_verbose_sink, {S::trace, "ipc"}, true},
                FilterCase{"UnionRejectsUnlisted", union_with_disabled_verbose_sink, {S::info, "info"}, false}),
        [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The builders take their containers by value and move them on, leaving the caller's vector and
// set empty; the filter must still work after that.
TEST(LogFilterBuilders, TakeTheirListsByMove) {
    std::vector<S> severities{S::info};
    std::unordered_set<std::string> traces{"ipc"};
    const auto filter = common::logging::DefineSeverityFilter(std::move(severities), std::move(traces));
    EXPECT_TRUE(severities.empty());  // NOLINT(bugprone-use-after-move): moved-from state is the contract
    EXPECT_TRUE(traces.empty());      // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(passes(filter, {S::info, "info"}));
}

}  // namespace
