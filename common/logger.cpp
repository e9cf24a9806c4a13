#include "common/logger.h"

#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>

namespace common { namespace logging {

namespace {
BoostLoggerWrapper make_logger(const char* channel, attributes::SeverityLevel level) {
    return BoostLoggerWrapper(boost::log::keywords::channel = std::string(channel),
                              boost::log::keywords::severity = level);
}
}  // namespace

BOOST_LOG_GLOBAL_LOGGER_INIT(error, BoostLoggerWrapper) {
    return make_logger("error", attributes::SeverityLevel::error);
}
BOOST_LOG_GLOBAL_LOGGER_INIT(warning, BoostLoggerWrapper) {
    return make_logger("warning", attributes::SeverityLevel::warning);
}
BOOST_LOG_GLOBAL_LOGGER_INIT(info, BoostLoggerWrapper) {
    return make_logger("info", attributes::SeverityLevel::info);
}
BOOST_LOG_GLOBAL_LOGGER_INIT(verbose, BoostLoggerWrapper) {
    return make_logger("verbose", attributes::SeverityLevel::verbose);
}

bool would_record(BoostLoggerWrapper& logger) {
    return static_cast<bool>(logger.open_record());
}

}}  // namespace common::logging
