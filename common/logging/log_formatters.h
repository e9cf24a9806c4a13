#pragma once
// Line layouts of the log sinks: up to five elements (time, channel, severity, shortened
// function name, thread id) before the message, chosen by a sink's FormatterSettings.
// Formatters hold no mutable state and may run on many threads at once.

#include <string>

#include <boost/log/core/record_view.hpp>
#include <boost/log/expressions/formatters/wrap_formatter.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/log/expressions/formatter.hpp>

#include "common/logging/logger_options.h"

namespace common { namespace logging {

/// The fixed formatter of the layout the flags select. Reports no errors.
boost::log::formatter CreateLogFormatters(const FormatterSettings& settings);

/// The qualified name left of a compiler pretty-function text: parameters and whatever follows
/// them are cut, template arguments reduced to "<>", return type and specifiers dropped.
/// A text without "(" is returned unchanged.
std::string shorten_function_name(std::string pretty_function);

namespace expressions {
namespace detail {
/// Writes the shortened "Function" text of the record, or nothing when it is absent or not a
/// std::string.
void format_pretty_function(const boost::log::record_view& record, boost::log::formatting_ostream& stream);
}  // namespace detail

/// Formatter-expression element printing the record's shortened function name.
inline auto pretty_function() { return boost::log::expressions::wrap_formatter(&detail::format_pretty_function); }
}  // namespace expressions

}}  // namespace common::logging
