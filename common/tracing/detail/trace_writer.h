// The process-wide trace writer: owns the outputs (standard streams, the verbose
// logger, the rolling trace files, a custom writer) and the single "tracing" worker
// that performs every write in posting order. Callers only wait for the queue lock.
//
// Trace files are named <executable stem>[_<id>]_<UTC time>_<index>.trace inside the
// trace folder (QEL_BASECALL_TRACE_FOLDER, else the folder the set-up builder gives);
// a file that reaches 7 MiB is followed by the next index.
//
// The writer is never destroyed: threads may trace while exit destroys the static
// objects. A normal exit (main's return, std::exit) still writes the lines posted
// before it: an exit handler waits, within a bound, for the worker to write them.
// std::quick_exit does too, by the same wait registered with std::at_quick_exit, also when
// called from a signal handler (the wait takes no lock, so it ends by the bound there too).
// _exit runs no handler (nor does Python's os._exit, which ends the workers of Python's
// multiprocessing start methods 'fork' and 'forkserver'): the lines still queued then are lost.
// A forked child has a writer of its own (the one it inherited has no worker there), with the
// set-up given before the fork, and its process id after the id in its files' names: any
// process forked from the one that loaded the library names its files
// <stem>[_<id>]_<pid>_<UTC time>_<index>.trace, so that parent, children and siblings never
// share a file.
//
// Thread-safety: the public members may be called from any thread; all output state
// is touched only by the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/active_object.h"
#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing::details {

class ActiveTraceContext {
    // Only instance() makes writers.
    struct Made {
        explicit Made() = default;
    };

public:
    using Writer = std::function<void(const std::string&)>;

    // This process's writer, made (and its worker started) on first call; never destroyed.
    static ActiveTraceContext& instance();

    // A writer with the set-up given so far in this process (or, in a forked child, in its
    // parent before the fork). Racing first calls of instance() may each make one: those
    // not kept are destroyed unused and leave nothing behind.
    explicit ActiveTraceContext(Made);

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

    // Longest an exit waits for the lines posted before it: a worker that is stuck (or
    // slowed by a custom writer) never holds the process up longer.
    static constexpr std::chrono::seconds EXIT_WAIT{10};

    // For the exit handlers (std::exit's and std::quick_exit's): returns when every line posted
    // before it has been written, at EXIT_WAIT at the latest, or at once on the worker itself
    // (which would wait for its own lines). It takes no lock: quick_exit may come from a signal
    // handler that interrupted this thread amid a post or an allocation.
    void write_pending_at_exit();

private:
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
    std::string m_process_id;  // "_" + process id in a forked child, or empty
    std::string m_trace_file_prefix;
    Writer m_custom_writer;
    // Lines posted and lines written, each counted as the post begins and once the line is
    // written: an exit waits for the second to reach what the first was as it began.
    std::atomic<std::uint64_t> m_lines_posted{0};
    std::atomic<std::uint64_t> m_lines_written{0};
    std::atomic<std::thread::id> m_worker{std::thread::id()};  // the "tracing" worker's, once it runs
    common::ActiveObject m_active_object;  // last: its worker stops before the members it uses go
};

}  // namespace common::diagnostics::tracing::details
