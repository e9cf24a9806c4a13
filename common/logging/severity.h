#pragma once
// The severity of a log record, with its name text. Kept apart from the logging library so that
// every caller of the loggers can name a severity cheaply.
// Stateless; safe from any thread.

#include <cstdint>
#include <iosfwd>
#include <string>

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

}}}  // namespace common::logging::attributes
