// The process-wide trace writer: owns the outputs (standard streams, the verbose
// logger, the rolling trace files, a custom writer) and the single "tracing" worker
// that performs every write in posting order. Callers only wait for the queue lock.
//
// Trace files are named <executable stem>[_<id>]_<UTC time>_<index>.trace inside the
// trace folder (QEL_BASECALL_TRACE_FOLDER, else the folder the set-up builder gives);
// a file that reaches 7 MiB is followed by the next index.
//
// Thread-safety: the public members may be called from any thread; all output state
// is touched only by the worker.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "common/active_object.h"
#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing::details {

class ActiveTraceContext {
public:
    using Writer = std::function<void(const std::string&)>;

    // The writer, made (and its worker started) on first call; lives until exit, when
    // every line posted before is written.
    static ActiveTraceContext& instance();

    // Queues `line` for the output of `mode`; returns at once.
    void post_message(TraceMode mode, const std::string& line);
    // Queues the installation of the output of mode `custom`.
    void set_custom_writer(Writer writer);
    // Queues: take `folder` unless a folder is already set; take a non-empty id.
    void set_file_tracing_info(std::string folder, std::string unique_id);
    // Returns when every job queued before the call has run.
    void flush();

    ActiveTraceContext(const ActiveTraceContext&) = delete;
    ActiveTraceContext& operator=(const ActiveTraceContext&) = delete;

private:
    ActiveTraceContext();

    void write(TraceMode mode, const std::string& line);
    void write_to_trace_file(const std::string& line);
    void initialise_file_tracing();
    void set_next_trace_ofstream();

    const std::string m_trace_file_extension = ".trace";
    const std::uint64_t m_max_trace_file_size = 7340032;  // 7 MiB
    std::uint64_t m_trace_file_index = 0;
    std::ofstream m_trace_file;
    std::string m_trace_folder;
    std::string m_unique_id;  // "_" + id, or empty
    std::string m_trace_file_prefix;
    Writer m_custom_writer;
    // Last: destroyed first, so its worker writes every queued line while the outputs
    // and the trace file still exist.
    common::ActiveObject m_active_object;
};

}  // namespace common::diagnostics::tracing::details
