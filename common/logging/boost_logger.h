#pragma once
// The full type of the global loggers of "common/logger.h": a Boost.Log severity-and-channel
// logger for multi-threaded use. Included by the logging sources and by code that needs the
// logger itself, for example to write a record of another severity with BOOST_LOG_SEV.

#include <string>

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include "common/logger.h"

namespace common { namespace logging {

using BoostLoggerWrapper = boost::log::sources::severity_channel_logger_mt<attributes::SeverityLevel, std::string>;

class Logger : public BoostLoggerWrapper {
public:
    /// A logger of channel `channel` whose records have severity `level` unless told otherwise.
    Logger(const char* channel, attributes::SeverityLevel level);
};

}}  // namespace common::logging
