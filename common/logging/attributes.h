#pragma once
// The attributes every log record carries: its severity, the channel of the logger that made it,
// the function that wrote it and the thread it came from, with their names and keywords.
// Everything here is stateless or initialised once in a thread-safe way; safe from any thread.

#include <string>

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/expressions/keyword.hpp>

#include "common/logging/severity.h"

namespace common { namespace logging { namespace attributes {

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
