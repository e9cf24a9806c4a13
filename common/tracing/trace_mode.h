// Where the trace lines of one domain go. The values are part of the trace-domains
// file vocabulary (see trace_rules.h for the keywords).
#pragma once

namespace common::diagnostics::tracing {

enum class TraceMode : int {
    none = 0,         // nowhere; a rule with this mode counts as no rule
    verbose_log = 1,  // the verbose global logger
    trace_file = 2,   // the rolling trace files
    stdout = 3,       // standard output
    stderr = 4,       // standard error
    win_dbg_out = 5,  // nowhere on this platform; kept so domains files stay portable
    custom = 6,       // the installed custom writer
    exclude = 7,      // never an output: a rule with this mode excludes its domains
};

}  // namespace common::diagnostics::tracing
