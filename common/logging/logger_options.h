#pragma once
// Plain-value configuration of the logging facility: which severities and trace channels each
// of the four sinks accepts, its line layout, and where the log files go. Also the editors and
// the built-in default configurations, and the appliers that hand options to the process-wide
// logger group (implemented with the group).
// The option types are plain values owned by their callers; the editors and builders take no lock.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include "common/logging/severity.h"

namespace common { namespace logging {

using attributes::SeverityLevel;

/// The four sinks; also the index of every per-sink array.
enum class Loggers : std::int32_t {
    core_file = 0,
    stderr_stream = 1,
    stdout_stream = 2,
    verbose_file = 3,
};

constexpr std::size_t NUM_SINKS = 4;

/// Which elements a sink's line shows before the message.
struct FormatterSettings {
    bool show_timestamp = true;
    bool show_channel = false;
    bool show_severity = true;
    bool show_function = true;
    bool show_thread_id = false;
};

/// The options of one sink.
struct SinkOptions {
    std::vector<SeverityLevel> severities;            ///< accepted severities, insertion order
    std::unordered_set<std::string> custom_traces;    ///< channels whose trace records are accepted
    FormatterSettings formatter_settings;
    bool enabled = false;                             ///< whether the sink exists at all
};

/// The options of the whole group of sinks.
struct LoggerOptions {
    std::array<SinkOptions, NUM_SINKS> sinks;  ///< indexed by Loggers
    boost::filesystem::path log_folder;        ///< empty: the working directory
    std::string core_log_name;
    std::string verbose_log_name;

    SinkOptions& sink(Loggers which) { return sinks[static_cast<std::size_t>(which)]; }
    const SinkOptions& sink(Loggers which) const { return sinks[static_cast<std::size_t>(which)]; }
};

/// Stateless group of operations on LoggerOptions. Every listed Loggers value must be one of the
/// four enumerators.
class LoggerOptionsUtils {
public:
    // --- Editors: change the caller's options in place, never a running sink. ---

    /// Appends the severity to each listed sink that lacks it and enables that sink.
    static void AddSeverity(LoggerOptions& options, SeverityLevel severity, const std::vector<Loggers>& sinks);
    /// Removes every occurrence of the severity from the listed sinks (all four when empty), then
    /// disables each of them that is left with no severity and no custom trace.
    static void RemoveSeverity(LoggerOptions& options,
                               SeverityLevel severity,
                               const boost::optional<std::vector<Loggers>>& sinks);
    /// Adds the trace channel to each listed sink that lacks it and enables that sink.
    static void AddCustomTrace(LoggerOptions& options, const std::string& channel, const std::vector<Loggers>& sinks);
    /// Removes the trace channel from the listed sinks (all four when empty), then disables each
    /// of them that is left with no severity and no custom trace.
    static void RemoveCustomTrace(LoggerOptions& options,
                                  const std::string& channel,
                                  boost::optional<std::vector<Loggers>>& sinks);

    // --- Builders ---

    /// The library's own defaults: warnings and errors to standard error as channel, function
    /// and message; message-severity records bare to standard output; no file.
    static LoggerOptions GetLibraryDefaultOptions();
    /// The alternative defaults: console sinks with channel, function and thread id; files
    /// "core" and "core_verbose" named but disabled.
    static LoggerOptions GetDefaultInitData();
    /// The application defaults; folder and file names are left empty. The custom trace list is
    /// split at commas (a run of commas is one separator; pieces are not trimmed).
    static LoggerOptions GetDefaultTavikLogOptions(bool suppress_stdout,
                                                   bool verbose_logging,
                                                   const std::string& custom_trace_list);

    // --- Appliers: act on the process-wide logger group, creating it when needed. ---

    /// Applies the library defaults once per process; later calls, and calls after
    /// SetDefaultTavikLogOptions, do nothing.
    static void SetDefaultLogOptions();
    /// Applies the application defaults with the given folder and file names, on every call.
    /// @throws boost::filesystem::filesystem_error when the folder cannot be created.
    static void SetDefaultTavikLogOptions(const std::string& log_folder,
                                          const std::string& core_log_name,
                                          const std::string& verbose_log_name,
                                          bool suppress_stdout,
                                          bool verbose_logging,
                                          const std::string& custom_trace_list);
    /// Switches the logging core off; options and sinks stay as they are.
    static void DisableAllLogs();
};

}}  // namespace common::logging
