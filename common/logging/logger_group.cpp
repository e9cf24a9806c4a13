/*
 * Owns the process's four sinks and applies LoggerOptions to the Boost.Log core. SetLoggerOptions
 * removes every sink and rebuilds it. The editor methods copy the stored options, edit them
 * through LoggerOptionsUtils and pass them to updateSeverityFilters, which only refilters existing
 * sinks or creates missing ones. Both paths replace the core's global filter and end with
 * update_core_switch, which turns the core on or off. The appliers reach the group through
 * Singleton<LoggerGroup>::instance(), and they share is_initialised_flag, so default options apply
 * at most once and never after SetDefaultTavikLogOptions.
 */
#include "common/logging/logger_group.h"

#include <iostream>
#include <mutex>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/keywords/auto_flush.hpp>
#include <boost/log/keywords/file_name.hpp>
#include <boost/log/keywords/open_mode.hpp>
#include <boost/log/keywords/rotation_size.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include "common/process/fork_gate.h"
#include "common/logger.h"
#include "common/logging/log_filters.h"
#include "common/logging/log_formatters.h"
#include "common/singleton.h"

namespace common { namespace logging {

/// Decides which of the two default appliers came first; never reset.
std::once_flag is_initialised_flag;

namespace {

const char* const WRONG_LOGGER_TYPE = "Failed to update file sink - received wrong logger type";

// With no trace channels, trace records are judged by the severity list like any other record;
// with channels, only the channel decides. Both lists are moved out of `options`, which must not
// be read for them afterwards.
boost::log::filter sink_filter(SinkOptions& options) {
    if (options.custom_traces.empty()) {
        return DefineSeverityFilter(std::move(options.severities));
    }
    return DefineSeverityFilter(std::move(options.severities), std::move(options.custom_traces));
}

// Formatter and filter are in place before the sink joins the core, so no record is ever
// written unfiltered or unformatted by a half-built sink.
template <typename Sink>
void attach(const boost::shared_ptr<Sink>& sink, SinkOptions& options) {
    sink->set_formatter(CreateLogFormatters(options.formatter_settings));
    sink->set_filter(sink_filter(options));
    boost::log::core::get()->add_sink(sink);
}

template <typename Sink>
void remove_from_core(boost::shared_ptr<Sink>& sink) {
    // Empty handles are skipped. Resetting the caller's handle is what lets isLoggingActive and
    // the update methods see the sink as gone.
    if (sink) {
        boost::log::core::get()->remove_sink(sink);
        sink.reset();
    }
}

}  // namespace

boost::shared_ptr<LoggerGroup::FileSink> LoggerGroup::createFileSink(const boost::filesystem::path& folder,
                                                                     const std::string& name,
                                                                     SinkOptions&& options) {
    // A disabled sink gets an empty handle; no backend is made and no file is named.
    if (!options.enabled) {
        return {};
    }
    // Only the file-name part of the path is a pattern; "%" in the folder is taken literally.
    const auto pattern = folder / (boost::algorithm::replace_all_copy(name, "%", "%%") + "_log-%Y-%m-%d_%H-%M-%S.log");
    // Append, so that a file reopened under the same name (rotation within one second) keeps
    // the records already written to it.
    auto backend = boost::make_shared<boost::log::sinks::text_file_backend>(
            boost::log::keywords::file_name = pattern,
            boost::log::keywords::rotation_size = FILE_ROTATION_SIZE,
            boost::log::keywords::auto_flush = true,
            boost::log::keywords::open_mode = std::ios_base::out | std::ios_base::app);
    // The synchronous frontend serialises the backend's writes across logging threads.
    auto sink = boost::make_shared<FileSink>(backend);
    attach(sink, options);
    return sink;
}

boost::shared_ptr<LoggerGroup::StreamSink> LoggerGroup::createStreamSink(SinkOptions&& options, std::ostream* stream) {
    if (!options.enabled) {
        return {};
    }
    auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
    // Each record is flushed as it is written, so standard output and standard error interleave in
    // record order.
    backend->auto_flush(true);
    // The null_deleter keeps the shared handle from deleting std::cerr or std::cout; the stream
    // must outlive the sink.
    backend->add_stream(boost::shared_ptr<std::ostream>(stream, null_deleter()));
    auto sink = boost::make_shared<StreamSink>(backend);
    attach(sink, options);
    return sink;
}

void LoggerGroup::removeSink(boost::shared_ptr<FileSink>& sink) { remove_from_core(sink); }
void LoggerGroup::removeSink(boost::shared_ptr<StreamSink>& sink) { remove_from_core(sink); }

void LoggerGroup::SetLoggerOptions(LoggerOptions&& options) {
    // Records logged between these removals and the creation of the new sinks reach no sink.
    removeSink(m_core_file);
    removeSink(m_stderr_stream);
    removeSink(m_stdout_stream);
    removeSink(m_verbose_file);
    // This copies `options` before the sink options are moved out below, so m_options keeps the
    // full lists that isLoggingActive and the editors read.
    m_options = options;

    auto core = boost::log::core::get();
    boost::log::add_common_attributes();
    // The global filter is built while `options` still holds every sink's lists, so this must come
    // before the moves below.
    core->set_filter(DefineGlobalFilter(options));

    m_core_file = createFileSink(options.log_folder, options.core_log_name,
                                 std::move(options.sink(Loggers::core_file)));
    m_stderr_stream = createStreamSink(std::move(options.sink(Loggers::stderr_stream)), &std::cerr);
    m_stdout_stream = createStreamSink(std::move(options.sink(Loggers::stdout_stream)), &std::cout);
    m_verbose_file = createFileSink(options.log_folder, options.verbose_log_name,
                                    std::move(options.sink(Loggers::verbose_file)));

    // The folder can be created after the file sinks because the file backend opens its file only
    // at the first record. An empty folder makes no directory, and file names are then relative to
    // the working directory.
    if (!options.log_folder.empty() && !boost::filesystem::exists(options.log_folder)) {
        boost::filesystem::create_directories(options.log_folder);
    }
    // This runs last, so the core is switched on only once the sinks exist. With every sink
    // disabled, the core stays off.
    update_core_switch();
}

LoggerOptions LoggerGroup::GetLoggerOptions() const { return m_options; }

bool LoggerGroup::isLoggingActive() const {
    // Both the handle and the stored flag are tested. A sink that updateSeverityFilters left in
    // place after its options became disabled is therefore not counted.
    return (m_core_file && m_options.sink(Loggers::core_file).enabled) ||
           (m_stderr_stream && m_options.sink(Loggers::stderr_stream).enabled) ||
           (m_stdout_stream && m_options.sink(Loggers::stdout_stream).enabled) ||
           (m_verbose_file && m_options.sink(Loggers::verbose_file).enabled);
}

void LoggerGroup::update_core_switch() const { boost::log::core::get()->set_logging_enabled(isLoggingActive()); }

void LoggerGroup::RemoveSinks() {
    removeSink(m_core_file);
    removeSink(m_stderr_stream);
    removeSink(m_stdout_stream);
    removeSink(m_verbose_file);
    // The core's enabled switch is not touched, and m_options is kept, so GetLoggerOptions still
    // returns the last options.
    boost::log::core::get()->set_filter(DefineRejectFilter());
}

void LoggerGroup::AddSeverity(SeverityLevel severity, std::vector<Loggers>& sinks) {
    // The edit is made on a copy, so m_options changes only through updateSeverityFilters.
    auto options = m_options;
    LoggerOptionsUtils::AddSeverity(options, severity, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveSeverity(SeverityLevel severity, boost::optional<std::vector<Loggers>>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveSeverity(options, severity, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::AddCustomTrace(const std::string& channel, std::vector<Loggers>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::AddCustomTrace(options, channel, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::RemoveCustomTrace(std::string& channel, boost::optional<std::vector<Loggers>>& sinks) {
    auto options = m_options;
    LoggerOptionsUtils::RemoveCustomTrace(options, channel, sinks);
    updateSeverityFilters(std::move(options));
}

void LoggerGroup::updateSeverityFilters(LoggerOptions&& options) {
    // The copy and the global filter are taken before each sink's options are moved out below.
    m_options = options;
    boost::log::core::get()->set_filter(DefineGlobalFilter(options));
    updateFileSink(Loggers::core_file, options.log_folder, options.core_log_name,
                   std::move(options.sink(Loggers::core_file)));
    updateFileSink(Loggers::verbose_file, options.log_folder, options.verbose_log_name,
                   std::move(options.sink(Loggers::verbose_file)));
    updateStreamSink(Loggers::stderr_stream, std::move(options.sink(Loggers::stderr_stream)));
    updateStreamSink(Loggers::stdout_stream, std::move(options.sink(Loggers::stdout_stream)));
    update_core_switch();
}

void LoggerGroup::updateFileSink(Loggers which,
                                 const boost::filesystem::path& folder,
                                 const std::string& name,
                                 SinkOptions&& options) {
    // A wrong kind is reported on the error logger, and nothing changes.
    if (which != Loggers::core_file && which != Loggers::verbose_file) {
        TAVIK_LOG(common::logging::error) << WRONG_LOGGER_TYPE;
        return;
    }
    // A sink whose options became disabled is left attached with its previous filter.
    if (!options.enabled) {
        return;
    }
    auto& sink = which == Loggers::core_file ? m_core_file : m_verbose_file;
    if (sink) {
        // An existing sink keeps its layout and its file, so new formatter_settings, folder or
        // name take effect only for a sink created here.
        sink->set_filter(sink_filter(options));
    } else {
        sink = createFileSink(folder, name, std::move(options));
    }
}

void LoggerGroup::updateStreamSink(Loggers which, SinkOptions&& options) {
    if (which != Loggers::stderr_stream && which != Loggers::stdout_stream) {
        TAVIK_LOG(common::logging::error) << WRONG_LOGGER_TYPE;
        return;
    }
    if (!options.enabled) {
        return;
    }
    const bool to_stderr = which == Loggers::stderr_stream;
    auto& sink = to_stderr ? m_stderr_stream : m_stdout_stream;
    if (sink) {
        sink->set_filter(sink_filter(options));
    } else {
        sink = createStreamSink(std::move(options), to_stderr ? &std::cerr : &std::cout);
    }
}

// --- Appliers ---

// The appliers change the logging library's sinks and filters under its locks, which a fork
// must not catch taken: each holds forks off while it runs.

void LoggerOptionsUtils::SetDefaultLogOptions() {
    const ForkHold hold;
    bool first = false;
    // The lambda runs only for the first call of either applier. After SetDefaultTavikLogOptions,
    // or a second call here, `first` stays false and nothing changes.
    std::call_once(is_initialised_flag, [&first] { first = true; });
    if (!first) {
        return;
    }
    Singleton<LoggerGroup>::instance().SetLoggerOptions(GetLibraryDefaultOptions());
}

void LoggerOptionsUtils::SetDefaultTavikLogOptions(const std::string& log_folder,
                                                   const std::string& core_log_name,
                                                   const std::string& verbose_log_name,
                                                   bool suppress_stdout,
                                                   bool verbose_logging,
                                                   const std::string& custom_trace_list) {
    const ForkHold hold;
    // Claims the once-flag so that a later SetDefaultLogOptions cannot override these options.
    std::call_once(is_initialised_flag, [] {});
    // Unlike SetDefaultLogOptions, this applies on every call and replaces whatever options are in
    // place.
    auto options = GetDefaultTavikLogOptions(suppress_stdout, verbose_logging, custom_trace_list);
    options.log_folder = log_folder;
    options.core_log_name = core_log_name;
    options.verbose_log_name = verbose_log_name;
    Singleton<LoggerGroup>::instance().SetLoggerOptions(std::move(options));
}

void LoggerOptionsUtils::DisableAllLogs() {
    const ForkHold hold;
    Singleton<LoggerGroup>::instance();
    // Sinks and stored options are kept. A later SetLoggerOptions or editor runs
    // update_core_switch, which switches the core back on when an enabled sink exists.
    boost::log::core::get()->set_logging_enabled(false);
}

}}  // namespace common::logging
