// The two kinds of trace context handed out by the trace configuration.
#pragma once

#include <memory>
#include <string>

#include "common/tracing/trace_context.h"
#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing::details {

// A context that formats each line on the calling thread and posts it, with `mode`,
// to the tracing worker. `domain_prefix` is the domain name followed by "::".
std::shared_ptr<TraceContext> make_enabled_trace_context(std::string domain_prefix, TraceMode mode);

// A context that drops everything and never runs a lazy text.
std::shared_ptr<TraceContext> make_disabled_trace_context();

}  // namespace common::diagnostics::tracing::details
