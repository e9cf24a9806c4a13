/*
 * Builds and edits the plain LoggerOptions values that say, per sink, which severities and trace
 * channels are accepted, how each line is laid out and whether the sink is enabled. The editors
 * reach a sink through LoggerOptions::sink, which indexes the sinks array by the Loggers value.
 * The removers walk either the given list or every sink through for_targets, then switch off any
 * sink left accepting nothing. The three builders start from a default-constructed LoggerOptions
 * and assign all four sinks through sink_options and layout, so nothing of an earlier
 * configuration carries over.
 */
#include "common/logging/logger_options.h"

#include <algorithm>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace common { namespace logging {

namespace {

// Every sink in enum order: the set a remover edits when it is given no list.
constexpr std::array<Loggers, NUM_SINKS> all_sinks{Loggers::core_file, Loggers::stderr_stream,
                                                   Loggers::stdout_stream, Loggers::verbose_file};

// A sink with nothing left to accept is switched off; one that still accepts something never is.
void disable_if_empty(SinkOptions& sink) {
    // Only ever turns a sink off, never on, so a sink that was already disabled stays disabled.
    if (sink.severities.empty() && sink.custom_traces.empty()) {
        sink.enabled = false;
    }
}

// Applies edit to each sink named in targets, in list order and once per duplicate. With no list
// at all (an unset optional) it applies it to all four, while a present but empty list edits none.
template <typename Edit>
void for_targets(LoggerOptions& options, const boost::optional<std::vector<Loggers>>& targets, Edit edit) {
    if (targets) {
        for (auto which : *targets) {
            edit(options.sink(which));
        }
    } else {
        for (auto which : all_sinks) {
            edit(options.sink(which));
        }
    }
}

FormatterSettings layout(bool timestamp, bool channel, bool severity, bool function, bool thread_id) {
    return FormatterSettings{timestamp, channel, severity, function, thread_id};
}

SinkOptions sink_options(std::vector<SeverityLevel> severities, FormatterSettings settings, bool enabled) {
    SinkOptions sink;
    sink.severities = std::move(severities);
    sink.formatter_settings = settings;
    sink.enabled = enabled;
    return sink;
}

}  // namespace

void LoggerOptionsUtils::AddSeverity(LoggerOptions& options,
                                     SeverityLevel severity,
                                     const std::vector<Loggers>& sinks) {
    for (auto which : sinks) {
        auto& sink = options.sink(which);
        // A severity already listed is not appended again and does not re-enable the sink, so a
        // disabled sink that already lists it stays disabled.
        if (std::find(sink.severities.begin(), sink.severities.end(), severity) == sink.severities.end()) {
            sink.severities.push_back(severity);
            sink.enabled = true;
        }
    }
}

void LoggerOptionsUtils::RemoveSeverity(LoggerOptions& options,
                                        SeverityLevel severity,
                                        const boost::optional<std::vector<Loggers>>& sinks) {
    for_targets(options, sinks, [severity](SinkOptions& sink) {
        // The erase-remove pair drops every copy of the severity, not just the first, and keeps
        // the rest in order; for example {warning, error, warning} minus warning leaves {error}.
        sink.severities.erase(std::remove(sink.severities.begin(), sink.severities.end(), severity),
                              sink.severities.end());
        disable_if_empty(sink);
    });
}

void LoggerOptionsUtils::AddCustomTrace(LoggerOptions& options,
                                        const std::string& channel,
                                        const std::vector<Loggers>& sinks) {
    for (auto which : sinks) {
        auto& sink = options.sink(which);
        // insert reports true only for a channel new to the set; a channel already present changes
        // nothing, not even the enabled flag.
        if (sink.custom_traces.insert(channel).second) {
            sink.enabled = true;
        }
    }
}

void LoggerOptionsUtils::RemoveCustomTrace(LoggerOptions& options,
                                           const std::string& channel,
                                           boost::optional<std::vector<Loggers>>& sinks) {
    for_targets(options, sinks, [&channel](SinkOptions& sink) {
        // Erasing a channel the set lacks does nothing, but the emptiness check still runs, so it
        // can disable a sink that was already accepting nothing.
        sink.custom_traces.erase(channel);
        disable_if_empty(sink);
    });
}

LoggerOptions LoggerOptionsUtils::GetLibraryDefaultOptions() {
    // One layout for both file sinks: timestamp, severity and function, with no channel or thread
    // id. Both files start disabled, with no severities and no names.
    const auto file_layout = layout(true, false, true, true, false);
    LoggerOptions options;
    options.sink(Loggers::core_file) = sink_options({}, file_layout, false);
    options.sink(Loggers::stderr_stream) = sink_options({SeverityLevel::warning, SeverityLevel::error},
                                                        layout(false, true, false, true, false), true);
    options.sink(Loggers::stdout_stream) =
            sink_options({SeverityLevel::message}, layout(false, false, false, false, false), true);
    options.sink(Loggers::verbose_file) = sink_options({}, file_layout, false);
    return options;
}

LoggerOptions LoggerOptionsUtils::GetDefaultInitData() {
    // Files show timestamp, channel, function and thread id; console sinks show the same without
    // the timestamp. Neither shows the severity.
    const auto file_layout = layout(true, true, false, true, true);
    const auto console_layout = layout(false, true, false, true, true);
    LoggerOptions options;
    options.sink(Loggers::core_file) = sink_options({}, file_layout, false);
    options.sink(Loggers::stderr_stream) =
            sink_options({SeverityLevel::error, SeverityLevel::warning}, console_layout, true);
    options.sink(Loggers::stdout_stream) =
            sink_options({SeverityLevel::info, SeverityLevel::message}, console_layout, true);
    options.sink(Loggers::verbose_file) = sink_options({}, file_layout, false);
    // Only this builder names the files; log_folder stays empty in all three builders.
    options.core_log_name = "core";
    options.verbose_log_name = "core_verbose";
    return options;
}

LoggerOptions LoggerOptionsUtils::GetDefaultTavikLogOptions(bool suppress_stdout,
                                                            bool verbose_logging,
                                                            const std::string& custom_trace_list) {
    LoggerOptions options;
    // The core file takes message, info, warning and error records, showing only timestamp and
    // channel.
    options.sink(Loggers::core_file) = sink_options(
            {SeverityLevel::message, SeverityLevel::info, SeverityLevel::warning, SeverityLevel::error},
            layout(true, true, false, false, false), true);
    options.sink(Loggers::stderr_stream) = sink_options({SeverityLevel::warning, SeverityLevel::error},
                                                        layout(false, true, false, true, false), true);
    options.sink(Loggers::stdout_stream) =
            sink_options(suppress_stdout ? std::vector<SeverityLevel>{}
                                         : std::vector<SeverityLevel>{SeverityLevel::message},
                         layout(false, false, false, false, false), !suppress_stdout);

    // A reference into options, so the edits below land in the returned value.
    auto& verbose = options.sink(Loggers::verbose_file);
    verbose = sink_options({}, layout(true, false, true, true, false), false);
    // Verbose logging enables the verbose file for every severity except trace and adds the
    // channel to its timestamp, severity and function layout.
    if (verbose_logging) {
        verbose.enabled = true;
        verbose.formatter_settings.show_channel = true;
        verbose.severities = {SeverityLevel::verbose, SeverityLevel::message, SeverityLevel::info,
                              SeverityLevel::warning, SeverityLevel::error};
    }
    // A trace list enables the verbose file even without verbose_logging; the file then accepts
    // only the listed channels' trace records, since its severities stay empty.
    if (!custom_trace_list.empty()) {
        verbose.enabled = true;
        verbose.formatter_settings.show_channel = true;
        std::vector<std::string> pieces;
        // token_compress_on merges a run of commas, so "a,,b" yields "a" and "b". Pieces are not
        // trimmed, so "a, b" yields "a" and " b".
        boost::algorithm::split(pieces, custom_trace_list, boost::algorithm::is_any_of(","),
                                boost::algorithm::token_compress_on);
        // The set keeps one copy of a repeated channel, so "a,a" adds only "a".
        verbose.custom_traces.insert(pieces.begin(), pieces.end());
    }
    return options;
}

}}  // namespace common::logging
