#pragma once
// The process-wide group of up to four Boost.Log sinks (core file, standard error, standard
// output, verbose file). Turns LoggerOptions into running sinks with their layouts and filters,
// installs the core's filter and the common record attributes, and edits filters in place.
// Thread-safety: the group has no lock of its own; its operations must not run concurrently
// with each other, but other threads may log meanwhile.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "common/logging/logger_options.h"

namespace common { namespace logging {

/// A deleter that does nothing: lets a shared handle refer to std::cerr or std::cout.
struct null_deleter {
    template <typename T>
    void operator()(T*) const noexcept {}
};

class LoggerGroup {
public:
    using FileSink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_file_backend>;
    using StreamSink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;

    /// Size at which a log file is closed and a new one started.
    static constexpr std::uint64_t FILE_ROTATION_SIZE = 5ULL * 1024 * 1024;

    LoggerGroup() = default;
    LoggerGroup(const LoggerGroup&) = delete;
    LoggerGroup& operator=(const LoggerGroup&) = delete;

    /// Replaces the whole configuration: old sinks are removed, new ones built, the log folder
    /// created when missing, and the core switched on exactly when an enabled sink exists.
    /// @throws boost::filesystem::filesystem_error when the folder cannot be created.
    void SetLoggerOptions(LoggerOptions&& options);
    /// A copy of the current options.
    LoggerOptions GetLoggerOptions() const;
    /// True when some sink exists and its current options are enabled.
    bool isLoggingActive() const;
    /// Detaches every sink and makes the core reject every record.
    void RemoveSinks();

    // Editors on the running configuration: apply the LoggerOptionsUtils editor of the same name
    // to a copy of the current options, then updateSeverityFilters.
    void AddSeverity(SeverityLevel severity, std::vector<Loggers>& sinks);
    void RemoveSeverity(SeverityLevel severity, boost::optional<std::vector<Loggers>>& sinks);
    void AddCustomTrace(const std::string& channel, std::vector<Loggers>& sinks);
    void RemoveCustomTrace(std::string& channel, boost::optional<std::vector<Loggers>>& sinks);

    /// Brings running sinks in line with new options: filters replaced, newly enabled sinks
    /// created; nothing removed, no layout changed.
    void updateSeverityFilters(LoggerOptions&& options);
    /// Updates or creates one file sink (core_file or verbose_file only).
    void updateFileSink(Loggers which, const boost::filesystem::path& folder, const std::string& name,
                        SinkOptions&& options);
    /// Updates or creates one stream sink (stderr_stream or stdout_stream only).
    void updateStreamSink(Loggers which, SinkOptions&& options);

    /// A file sink added to the core, or an empty handle for disabled options. Files open lazily,
    /// in append mode, under folder/name + "_log-%Y-%m-%d_%H-%M-%S.log" ("%" in the name kept).
    static boost::shared_ptr<FileSink> createFileSink(const boost::filesystem::path& folder, const std::string& name,
                                                      SinkOptions&& options);
    /// A stream sink over `stream` (not owned) added to the core, or an empty handle for
    /// disabled options.
    static boost::shared_ptr<StreamSink> createStreamSink(SinkOptions&& options, std::ostream* stream);

    static void removeSink(boost::shared_ptr<FileSink>& sink);
    static void removeSink(boost::shared_ptr<StreamSink>& sink);

private:
    void update_core_switch() const;

    boost::shared_ptr<FileSink> m_core_file;
    boost::shared_ptr<StreamSink> m_stderr_stream;
    boost::shared_ptr<StreamSink> m_stdout_stream;
    boost::shared_ptr<FileSink> m_verbose_file;
    LoggerOptions m_options;
};

}}  // namespace common::logging
