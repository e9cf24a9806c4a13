// Tracing: per-domain trace scopes and messages, written in posting order by one
// background "tracing" worker so callers never wait for output.
#pragma once

#include "common/tracing/context_builder.h"
#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_context.h"
#include "common/tracing/trace_domain.h"
#include "common/tracing/trace_domain_name.h"
#include "common/tracing/trace_mode.h"
#include "common/tracing/trace_scope.h"

namespace common::diagnostics::tracing {

// Name of the environment variable that names the trace folder.
constexpr const char TAVIK_TRACE_FOLDER[] = "QEL_BASECALL_TRACE_FOLDER";

// Returns when every trace line posted before the call has been written. Must not be
// called from the tracing worker itself.
void flush();

}  // namespace common::diagnostics::tracing
