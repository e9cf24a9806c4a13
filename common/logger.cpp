#include "common/logger.h"

#include <ostream>
#include <string>
#include <utility>

#include <boost/log/keywords/channel.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>

#include "common/logging/attributes.h"
#include "common/logging/boost_logger.h"
#include "common/logging/record_gate.h"
#include "common/never_destroyed.h"

namespace common { namespace logging {

Logger::Logger(const char* channel, attributes::SeverityLevel level)
        : BoostLoggerWrapper(boost::log::keywords::channel = std::string(channel),
                             boost::log::keywords::severity = level) {
    detail::close_records_at_exit();
}

// Each logger is made on first use and never destroyed: clients' threads may still log while
// exit destroys the static objects.
Logger& error::get() {
    static NeverDestroyed<Logger> logger("error", attributes::SeverityLevel::error);
    return logger.get();
}
Logger& warning::get() {
    static NeverDestroyed<Logger> logger("warning", attributes::SeverityLevel::warning);
    return logger.get();
}
Logger& info::get() {
    static NeverDestroyed<Logger> logger("info", attributes::SeverityLevel::info);
    return logger.get();
}
Logger& verbose::get() {
    static NeverDestroyed<Logger> logger("verbose", attributes::SeverityLevel::verbose);
    return logger.get();
}

namespace {
// As the library loads, before any thread of it runs: a fork could catch a first use half done,
// with its initialisation guard taken for ever in the child.
const bool g_made_at_load = (error::get(), warning::get(), info::get(), verbose::get(), true);
}  // namespace

bool would_record(Logger& logger) {
    const detail::RecordPass pass;
    return pass && static_cast<bool>(logger.open_record());
}

namespace detail {

struct RecordWriter::OpenRecord {
    OpenRecord(RecordPass&& admitted, Logger& owner, boost::log::record&& opened)
            : pass(std::move(admitted)), logger(owner), record(std::move(opened)), stream(record) {}

    // First: released last, once the record is done with.
    RecordPass pass;
    Logger& logger;
    boost::log::record record;
    // Declared after the record it writes into, so it is detached first.
    boost::log::record_ostream stream;
};

RecordWriter::RecordWriter(Logger& logger, std::string_view function) {
    RecordPass pass;
    if (!pass) {
        return;
    }
    boost::log::record record = logger.open_record();
    if (record) {
        m_record = std::make_unique<OpenRecord>(std::move(pass), logger, std::move(record));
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
