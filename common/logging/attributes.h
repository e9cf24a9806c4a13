#pragma once
// The attributes every log record carries: its severity, the channel of the logger that made it,
// the function that wrote it and the thread it came from, with their names and keywords.
// Everything here is stateless or initialised once in a thread-safe way; safe from any thread.

#include <cstdint>
#include <ostream>
#include <string>

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/expressions/keyword.hpp>

namespace common { namespace logging { namespace attributes {

/// Severity of a record. Not a threshold scale: a sink accepts exactly the severities it lists,
/// and trace records are accepted by their channel instead.
enum class SeverityLevel : std::uint8_t {
    trace = 0,
    verbose = 1,
    message = 2,
    info = 3,
    warning = 4,
    error = 5,
};

/// Name text of a severity ("trace" ... "error"); "unknown" for any other value.
const char* to_string(SeverityLevel level);

/// Exact, case-sensitive inverse of to_string.
/// @throws std::runtime_error "unable to find severity for string: <text>" for any other text.
SeverityLevel get_severity_by_name(const std::string& name);

/// Writes the severity's name text, never its number.
std::ostream& operator<<(std::ostream& stream, SeverityLevel level);

// Keyword tags: common::logging::attributes::tag::severity, ::log_channel, ::function, ::thread_id.
BOOST_LOG_ATTRIBUTE_KEYWORD(severity, "Severity", SeverityLevel)
BOOST_LOG_ATTRIBUTE_KEYWORD(log_channel, "Channel", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(function, "Function", std::string)
BOOST_LOG_ATTRIBUTE_KEYWORD(thread_id, "ThreadID", boost::log::attributes::current_thread_id::value_type)

namespace names {
/// The attribute name "Function", resolved once per process.
const boost::log::attribute_name& function();
}  // namespace names

}}}  // namespace common::logging::attributes
