#pragma once
// Filters deciding which records reach the logging core and each sink, built from the options.
// A filter owns the lists it tests, never changes after it is built and may run on any thread.

#include <string>
#include <unordered_set>
#include <vector>

#include <boost/log/expressions/filter.hpp>

#include "common/logging/logger_options.h"

namespace common { namespace logging {

/// Passes exactly the records whose severity is listed; the list is moved from.
boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities);

/// Passes non-trace records whose severity is listed, and trace records whose channel is in the
/// set or that have no channel. Records without a severity are rejected. Both lists are moved from.
boost::log::filter DefineSeverityFilter(std::vector<SeverityLevel>&& severities,
                                        std::unordered_set<std::string>&& custom_traces);

/// Rejects every record.
boost::log::filter DefineRejectFilter();

/// The core's filter: the severity-and-trace filter over the union of all four sinks' lists,
/// enabled or not.
boost::log::filter DefineGlobalFilter(const LoggerOptions& options);

}}  // namespace common::logging
