#include "common/logger.h"

#include <ostream>
#include <string>
#include <utility>

#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

#include "common/logging/attributes.h"
#include "common/logging/boost_logger.h"

namespace common { namespace logging {

Logger::Logger(const char* channel, attributes::SeverityLevel level)
        : BoostLoggerWrapper(boost::log::keywords::channel = std::string(channel),
                             boost::log::keywords::severity = level) {}

// Each logger lives from its first use to the end of the process; code that logs while static
// objects are destroyed calls get() early, so that its logger outlives it.
Logger& error::get() {
    static Logger logger("error", attributes::SeverityLevel::error);
    return logger;
}
Logger& warning::get() {
    static Logger logger("warning", attributes::SeverityLevel::warning);
    return logger;
}
Logger& info::get() {
    static Logger logger("info", attributes::SeverityLevel::info);
    return logger;
}
Logger& verbose::get() {
    static Logger logger("verbose", attributes::SeverityLevel::verbose);
    return logger;
}

bool would_record(Logger& logger) {
    return static_cast<bool>(logger.open_record());
}

namespace detail {

struct RecordWriter::OpenRecord {
    OpenRecord(Logger& owner, boost::log::record&& opened)
            : logger(owner), record(std::move(opened)), stream(record) {}

    Logger& logger;
    boost::log::record record;
    // Declared after the record it writes into, so it is detached first.
    boost::log::record_ostream stream;
};

RecordWriter::RecordWriter(Logger& logger, std::string_view function) {
    boost::log::record record = logger.open_record();
    if (record) {
        m_record = std::make_unique<OpenRecord>(logger, std::move(record));
        m_record->stream << boost::log::add_value(attributes::names::function(), std::string(function));
    }
}

RecordWriter::~RecordWriter() = default;

std::ostream& RecordWriter::stream() {
    return m_record->stream.stream();
}

void RecordWriter::finish() {
    m_record->stream.flush();
    m_record->logger.push_record(std::move(m_record->stream.get_record()));
    m_record.reset();
}

}  // namespace detail

}}  // namespace common::logging
