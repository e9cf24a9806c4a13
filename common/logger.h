#pragma once
// The four process-wide loggers (channels "error", "warning", "info", "verbose") and the
// statement that writes a record through one of them with the writing function's signature.
// Loggers are created on first use and are safe to use from any thread.
//
//   TAVIK_LOG(common::logging::warning) << "server did not answer";
//
// When logging is off, or no sink accepts the record, the message is never built.

#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

#include "common/logging/attributes.h"

namespace common { namespace logging {

/// Severity-and-channel logger for multi-threaded use.
using BoostLoggerWrapper = boost::log::sources::severity_channel_logger_mt<attributes::SeverityLevel, std::string>;

BOOST_LOG_GLOBAL_LOGGER(error, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(warning, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(info, BoostLoggerWrapper)
BOOST_LOG_GLOBAL_LOGGER(verbose, BoostLoggerWrapper)

/// True when a record of the logger's default severity would be written by some sink now.
/// Nothing is written.
bool would_record(BoostLoggerWrapper& logger);

}}  // namespace common::logging

/// One log statement on a global logger tag, at its default severity, naming `function_text`
/// as the writing function.
#define TAVIK_LOG_AS(logger_tag, function_text)                                  \
    BOOST_LOG(logger_tag::get()) << ::boost::log::add_value(                     \
            ::common::logging::attributes::names::function(), ::std::string(function_text))

/// One log statement on a global logger tag, at its default severity.
#define TAVIK_LOG(logger_tag) TAVIK_LOG_AS(logger_tag, __PRETTY_FUNCTION__)

#define TAVIK_LOG_ERROR TAVIK_LOG(::common::logging::error)
#define TAVIK_LOG_WARNING TAVIK_LOG(::common::logging::warning)
#define TAVIK_LOG_INFO TAVIK_LOG(::common::logging::info)
#define TAVIK_LOG_VERBOSE TAVIK_LOG(::common::logging::verbose)
