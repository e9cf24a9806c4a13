#include "common/tracing/detail/trace_writer.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/filesystem/path.hpp>

#include "common/process/fork_held_mutexes.h"
#include "common/logger.h"
#include "common/never_destroyed.h"
#include "common/process/per_process.h"
#include "common/process/process_origin.h"
#include "common/tracing/trace.h"
#include "common/path_utils.h"
#include "common/time_utils.h"

namespace common::diagnostics::tracing::details {
namespace {

// Function text of the records that carry verbose_log trace lines.
constexpr const char VERBOSE_WRITER_FUNCTION[] = "{anonymous}::ActiveTraceContext::<lambda(const string&)>";
// Stem of trace file names when the executable's own path cannot be found.
constexpr const char FALLBACK_TRACE_FILE_STEM[] = "tavik_client";

// How often an exit looks whether the worker has written the lines posted before it.
constexpr std::chrono::milliseconds EXIT_POLL{1};

// An exit handler looks at these from any thread, a signal handler's included.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::thread::id>::is_always_lock_free);

// Lines this thread has counted as posted but not yet queued: an exit that came amid its post (a
// quick_exit from a signal handler) does not wait for a line that will never be queued.
thread_local std::uint64_t t_unqueued_lines = 0;

void write_line(std::ostream& stream, const std::string& line) {
    stream << line << '\n' << std::flush;
}

std::string executable_stem() {
    try {
        // Cut here rather than by the file-system library's stem(), which compares the name with
        // static paths of its own that exit destroys: this worker names its first file also while
        // the process exits. The path is canonical, so its name is never "." or "..".
        const std::string path = common::executable_path().string();
        const std::string name = path.substr(path.rfind('/') + 1);
        return name.substr(0, name.rfind('.'));
    } catch (const std::exception&) {
        return FALLBACK_TRACE_FILE_STEM;
    }
}

std::string utc_time_text() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = common::gmtimeThreadsafe(&now);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%F_T%H-%M-%S", &utc);
    return text;
}

// The set-up given so far in this process, which a writer made later starts from: in this
// process (racing first uses each make one) or in a child forked before its worker applied it.
// Held across forks, so that a child finds it whole.
struct GivenSetUp {
    GivenSetUp() { common::hold_across_forks(mutex); }

    std::mutex mutex;
    std::string folder;     // guarded by mutex
    std::string unique_id;  // "_" + id, or empty; guarded by mutex
    ActiveTraceContext::Writer custom_writer;  // guarded by mutex
};

GivenSetUp& given_set_up() {
    static common::NeverDestroyed<GivenSetUp> given;
    return given.get();
}

common::PerProcess<ActiveTraceContext> g_writer;

void write_pending_lines() {
    // This process's writer only: one this process never made (a forked child's inherited one,
    // whose worker stayed in the parent) has nothing to write here.
    if (ActiveTraceContext* const writer = g_writer.find()) {
        writer->write_pending_at_exit();
    }
}

// Once per process tree: a forked child inherits the registrations. quick_exit runs its own
// handlers only; _exit runs none, so the lines still queued then are lost. The loggers are made
// first, so that their own exit handler runs after this one: lines still queued for the verbose
// log reach it.
void wait_for_writer_at_exit() {
    common::logging::verbose::get();
    common::logging::error::get();
    std::atexit(write_pending_lines);
    std::at_quick_exit(write_pending_lines);
}

// As the library loads, before any thread of it runs: a fork could catch a first use half done,
// with its initialisation guards taken for ever in the child.
const bool g_made_at_load = (given_set_up(), wait_for_writer_at_exit(), true);

}  // namespace

ActiveTraceContext& ActiveTraceContext::instance() {
    return g_writer.get([](const ActiveTraceContext*) { return std::make_unique<ActiveTraceContext>(Made{}); });
}

ActiveTraceContext::ActiveTraceContext(Made)
    : m_custom_writer([](const std::string&) {}), m_active_object("tracing") {
    m_active_object.send([this] { m_worker = std::this_thread::get_id(); });
    GivenSetUp& given = given_set_up();
    {
        const std::lock_guard<std::mutex> lock(given.mutex);
        if (given.folder.empty()) {
            if (const char* folder = std::getenv(TAVIK_TRACE_FOLDER)) {
                given.folder = folder;
            }
        }
        m_trace_folder = given.folder;
        m_unique_id = given.unique_id;
        if (given.custom_writer) {
            m_custom_writer = given.custom_writer;
        }
    }
    // Named in the same second, a child's files would otherwise be its parent's or a sibling's.
    if (common::forked_since_load()) {
        m_process_id = "_" + std::to_string(getpid());
    }
}

void ActiveTraceContext::write_pending_at_exit() {
    if (m_worker.load() == std::this_thread::get_id()) {
        return;
    }
    // Lines are flushed as written: once counted, a line is in its file.
    const std::uint64_t counted = m_lines_posted.load();
    const std::uint64_t posted = counted > t_unqueued_lines ? counted - t_unqueued_lines : 0;
    const auto deadline = std::chrono::steady_clock::now() + EXIT_WAIT;
    while (m_lines_written.load() < posted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(EXIT_POLL);
    }
}

void ActiveTraceContext::post_message(TraceMode mode, const std::string& line) {
    // Counted before it is queued, so that the lines queued before an exit began, and all lines
    // ahead of them in the queue, are counted by then: the worker writes in queue order.
    ++m_lines_posted;
    ++t_unqueued_lines;
    try {
        m_active_object.send([this, mode, line]() {
            write(mode, line);
            ++m_lines_written;
        });
    } catch (...) {
        --m_lines_posted;
        --t_unqueued_lines;
        throw;
    }
    --t_unqueued_lines;
}

void ActiveTraceContext::set_custom_writer(Writer writer) {
    {
        GivenSetUp& given = given_set_up();
        const std::lock_guard<std::mutex> lock(given.mutex);
        given.custom_writer = writer;
    }
    m_active_object.send([this, writer = std::move(writer)]() mutable { m_custom_writer = std::move(writer); });
}

void ActiveTraceContext::set_file_tracing_info(std::string folder, std::string unique_id) {
    {
        GivenSetUp& given = given_set_up();
        const std::lock_guard<std::mutex> lock(given.mutex);
        if (given.folder.empty()) {
            given.folder = folder;
        }
        if (!unique_id.empty()) {
            given.unique_id = "_" + unique_id;
        }
    }
    m_active_object.send([this, folder = std::move(folder), unique_id = std::move(unique_id)]() {
        if (m_trace_folder.empty()) {
            m_trace_folder = folder;
        }
        if (!unique_id.empty()) {
            m_unique_id = "_" + unique_id;
        }
    });
}

void ActiveTraceContext::flush() {
    m_active_object.flush();
}

void ActiveTraceContext::write(TraceMode mode, const std::string& line) {
    switch (mode) {
        case TraceMode::verbose_log:
            TAVIK_LOG_AS(common::logging::verbose, VERBOSE_WRITER_FUNCTION) << line;
            break;
        case TraceMode::trace_file:
            write_to_trace_file(line);
            break;
        case TraceMode::stdout:
            write_line(std::cout, line);
            break;
        case TraceMode::stderr:
            write_line(std::cerr, line);
            break;
        case TraceMode::custom:
            m_custom_writer(line);
            break;
        case TraceMode::win_dbg_out:  // no such output on this platform
        case TraceMode::none:
        case TraceMode::exclude:
            break;
    }
}

void ActiveTraceContext::write_to_trace_file(const std::string& line) {
    if (m_trace_file.is_open()) {
        // A failed tellp() reads as a huge position and starts the next file.
        if (static_cast<std::uint64_t>(static_cast<std::streamoff>(m_trace_file.tellp())) >= m_max_trace_file_size) {
            set_next_trace_ofstream();
        }
    } else {
        initialise_file_tracing();
    }
    if (m_trace_file.is_open()) {
        write_line(m_trace_file, line);
    }
}

void ActiveTraceContext::initialise_file_tracing() {
    m_trace_file_prefix = executable_stem() + m_unique_id + m_process_id + "_" + utc_time_text() + "_";
    set_next_trace_ofstream();
}

void ActiveTraceContext::set_next_trace_ofstream() {
    if (m_trace_file.is_open()) {
        m_trace_file.close();
    }
    if (m_trace_folder.empty()) {
        return;
    }
    const std::string name = m_trace_file_prefix + std::to_string(m_trace_file_index) + m_trace_file_extension;
    ++m_trace_file_index;
    const boost::filesystem::path path = boost::filesystem::path(m_trace_folder) / name;
    m_trace_file.clear();
    m_trace_file.open(path.string(), std::ios::out | std::ios::app);
}

}  // namespace common::diagnostics::tracing::details

namespace common::diagnostics::tracing {

void flush() {
    details::ActiveTraceContext::instance().flush();
}

}  // namespace common::diagnostics::tracing
