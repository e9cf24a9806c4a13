/*
 * Builds the Boost.Log filters used by the logging core and by each sink. Each filter is a
 * function object that owns its severity list and channel set, and it resolves the attribute names
 * once when it is built. Its call operator extracts the record's severity and, for trace records,
 * the channel, then tests them against those lists. DefineGlobalFilter merges every sink's lists
 * into one severity-and-trace filter, so the core drops records that no sink's lists name.
 */
#include "common/logging/log_filters.h"

#include <algorithm>

#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/value_extraction.hpp>

#include "common/logging/attributes.h"

namespace common { namespace logging {

namespace {

using boost::log::attribute_value_set;

bool RejectAllRecords() { return false; }

bool HasSeverity(const std::vector<SeverityLevel>& severities, boost::log::value_ref<SeverityLevel> level) {
    // An empty value reference, from a missing severity or one of another type, fails before the
    // list is searched.
    return level && std::find(severities.begin(), severities.end(), level.get()) != severities.end();
}

bool Contains(const std::unordered_set<std::string>& channels, boost::log::value_ref<std::string> channel) {
    // A missing channel passes, so a trace record without a channel gets through even when the set
    // is empty.
    return !channel || channels.count(channel.get()) != 0;
}

// Attribute names are resolved here, once, rather than on every record.
struct SeverityFilter {
    std::vector<SeverityLevel> severities;
    boost::log::attribute_name severity_name{attributes::severity.get_name()};

    bool operator()(const attribute_value_set& values) const {
        return HasSeverity(severities, boost::log::extract<SeverityLevel>(severity_name, values));
    }
};

struct SeverityAndTraceFilter {
    std::vector<SeverityLevel> severities;
    std::unordered_set<std::string> custom_traces;
    boost::log::attribute_name severity_name{attributes::severity.get_name()};
    boost::log::attribute_name channel_name{attributes::log_channel.get_name()};

    bool operator()(const attribute_value_set& values) const {
        const auto level = boost::log::extract<SeverityLevel>(severity_name, values);
        if (!level) {
            return false;
        }
        // Trace records never reach the severity list, so listing trace among the severities has
        // no effect here; only the channel set decides.
        if (level.get() != SeverityLevel::trace) {
            return HasSeverity(severities, level);
        }
        return Contains(custom_traces, boost::log::extract<std::string>(channel_name, values));
    }
};

}  // namespace

boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities) {
    return SeverityFilter{std::move(severities)};
}

boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces) {
    return SeverityAndTraceFilter{std::move(severities), std::move(custom_traces)};
}

boost::log::filter DefineRejectFilter() {
    return [](const attribute_value_set&) { return RejectAllRecords(); };
}

boost::log::filter DefineGlobalFilter(const LoggerOptions& options) {
    std::vector<SeverityLevel> severities;
    std::unordered_set<std::string> traces;
    for (const auto& sink : options.sinks) {
        for (auto level : sink.severities) {
            // Levels are deduplicated in first-seen order. For example, sinks listing {error,
            // info} and {info, verbose} give {error, info, verbose}.
            if (std::find(severities.begin(), severities.end(), level) == severities.end()) {
                severities.push_back(level);
            }
        }
        // The traces of disabled sinks are merged as well, because every sink in options.sinks is
        // read.
        traces.insert(sink.custom_traces.begin(), sink.custom_traces.end());
    }
    return DefineSeverityFilter(std::move(severities), std::move(traces));
}

}}  // namespace common::logging
