#pragma once
// The four process-wide loggers (channels "error", "warning", "info", "verbose") and the
// statement that writes a record through one of them with the writing function's signature.
// Loggers are created on first use and are safe to use from any thread.
//
//   TAVIK_LOG(common::logging::warning) << "server did not answer";
//
// When logging is off, or no sink accepts the record, the message is never built. Records
// started once the process has begun to exit are dropped ("common/logging/record_gate.h").
//
// This header stays free of the logging library, which every caller would otherwise compile;
// the loggers' full type is in "common/logging/boost_logger.h", for the logging set-up and for
// code that writes records of another severity.

#include <memory>
#include <ostream>  // callers stream their message into a std::ostream
#include <string_view>

#include "common/logging/severity.h"

namespace common { namespace logging {

/// A severity-and-channel logger for multi-threaded use; complete in "common/logging/boost_logger.h".
class Logger;

/// The global logger tags; each get() returns the same logger for the whole process.
struct error { static Logger& get(); };
struct warning { static Logger& get(); };
struct info { static Logger& get(); };
struct verbose { static Logger& get(); };

/// True when a record of the logger's default severity would be written by some sink now.
/// Nothing is written.
bool would_record(Logger& logger);

namespace detail {

/// The record of one log statement: opened at the logger's default severity with the writing
/// function attached, when some sink accepts it. Used only through TAVIK_LOG_AS.
class RecordWriter {
public:
    RecordWriter(Logger& logger, std::string_view function);
    /// A record not finished (the message's building threw) is dropped.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    /// True while a record is open and not yet handed to the sinks.
    explicit operator bool() const { return m_record != nullptr; }
    /// The message's stream. REQUIRES: a record is open.
    std::ostream& stream();
    /// Hands the record to the sinks and closes it. REQUIRES: a record is open.
    void finish();

private:
    struct OpenRecord;
    std::unique_ptr<OpenRecord> m_record;
};

}  // namespace detail

}}  // namespace common::logging

/// One log statement on a global logger tag, at its default severity, naming `function_text`
/// as the writing function.
#define TAVIK_LOG_AS(logger_tag, function_text)                                                   \
    for (::common::logging::detail::RecordWriter tavik_log_record_(logger_tag::get(), function_text); \
         tavik_log_record_; tavik_log_record_.finish())                                           \
    tavik_log_record_.stream()

/// One log statement on a global logger tag, at its default severity.
#define TAVIK_LOG(logger_tag) TAVIK_LOG_AS(logger_tag, __PRETTY_FUNCTION__)

#define TAVIK_LOG_ERROR TAVIK_LOG(::common::logging::error)
#define TAVIK_LOG_WARNING TAVIK_LOG(::common::logging::warning)
#define TAVIK_LOG_INFO TAVIK_LOG(::common::logging::info)
#define TAVIK_LOG_VERBOSE TAVIK_LOG(::common::logging::verbose)
