// Which trace domains are written, and where. Rules come from the trace-domains file
// named by QEL_BASECALL_TRACE_CONFIG, read when the configuration is first used, or
// from the set-up builder (context_builder.h) when the environment gave no rules.
//
// Trace-domains file: one rule per line, "<domain>[*] [mode] [# comment]", where mode is
// one of verbose_log, trace_file, stdout, stderr, win_dbg_out, custom, exclude and a
// missing mode means the default mode. A trailing '*' makes a prefix rule. Lines
// starting with '#' are comments. Exclusions win over every rule; exact rules win over
// prefix rules; among prefix rules the longest matching prefix wins; "quillet::"
// domains are enabled only by an exact rule.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/tracing/trace_context.h"
#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing {

// Name of the environment variable that names the trace-domains file.
constexpr const char TAVIK_TRACE_CONFIG[] = "QEL_BASECALL_TRACE_CONFIG";

namespace details {

// Resolves a domain to the context its lines go to; never fails. A domain that no rule
// enables, or an excluded one, gets the shared disabled context. Callers cache the
// result per domain: later rule changes do not affect contexts already handed out.
std::shared_ptr<TraceContext> create_trace_context(std::string domain);

}  // namespace details

// Test hooks: nothing in the library calls them. Each makes the configuration first,
// so the environment's domains file is read before the hook acts.
namespace testability {

// Installs `writer` as the custom output (in order with lines already posted) and
// makes `custom` the default mode.
void set_custom_trace_writer(std::function<void(const std::string&)> writer);
// Replaces all rules with those of the file; an empty path does nothing, and a file
// that cannot be opened is reported on the info logger and leaves no rules.
void configure_trace_domains(const std::string& path);
// Replaces all rules with those read from `stream`.
void configure_trace_domains(std::istream& stream);
// Sets the mode given to rules that name none; existing rules keep their modes.
void set_default_trace_mode(TraceMode mode);
// Replaces all rules with one default-mode rule per entry of a comma-separated list.
void set_enabled_trace_domains(const std::string& list);
// True when QEL_BASECALL_TRACE_CONFIG is set, even to an empty value.
bool environment_config_exists();

}  // namespace testability
}  // namespace common::diagnostics::tracing
