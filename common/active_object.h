#pragma once
// Active object: 1 to MAX_NUM_THREADS named worker threads draining one unbounded FIFO queue of
// jobs. Callers post jobs and go on, or wait for one job (send_blocking) or for everything posted
// so far (flush). The destructor runs every job queued before it and joins the workers.
//
// Thread-safety: send, send_blocking and flush may be called from any thread. A job must not
// flush its own object, nor send_blocking to its own single-worker object.
//
// Exceptions escaping a job go, on catching workers, to the exception handler, after which that
// worker ends. The default handler logs the error and ends the process.
//
// A job that forks goes on in the child on a copy of its worker, the child's only thread: once
// the job returns, that copy ends the child with std::exit(0) (so its exit handlers run), rather
// than wait for jobs that no one there will send, whatever threads the child has made since.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/message_queue.h"
#include "common/process/process_origin.h"

namespace common {

class ActiveObject {
public:
    using Job = std::function<void()>;
    using ExceptionHandler = std::function<void(const std::exception&)>;

    /// Whether workers catch exceptions escaping jobs; every non-zero value means handle.
    enum ExceptionHandlingPolicy : int { propagate = 0, handle = 1 };

    static constexpr unsigned int MAX_NUM_THREADS = 50;

    /// One worker named "active_object".
    ActiveObject();
    explicit ActiveObject(const std::string& name);
    /// An empty handler means the default one.
    ActiveObject(const std::string& name, ExceptionHandler handler);
    /// num_threads must be in 1..MAX_NUM_THREADS (contract check).
    ActiveObject(const std::string& name, unsigned int num_threads);
    ActiveObject(const std::string& name, unsigned int num_threads, ExceptionHandler handler);
    /// One worker that catches exceptions only when policy is not propagate.
    ActiveObject(const std::string& name, ExceptionHandlingPolicy policy);

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;

    /// Runs every job queued before it, then joins the workers; later jobs are dropped unrun.
    ~ActiveObject();

    /// Queues the job; never waits for it. A job sent after the object stopped never runs.
    void send(Job job);
    /// Queues the job and returns once it has returned or thrown; its exception is not passed on.
    void send_blocking(Job job);
    /// Returns once every job queued before the call has finished. Contract: not yet stopping.
    void flush();
    /// Stops the workers after the jobs already queued and waits for them.
    void join();

private:
    void run(const std::string& name);
    void launch_threads(bool catch_exceptions);
    void catching_worker();

    details::MessageQueue<Job> m_queue;
    std::vector<std::thread> m_threads;
    std::string m_name;
    std::uint32_t m_num_threads;
    ExceptionHandler m_exception_handler;
    std::atomic<bool> m_done{false};
    std::mutex m_flush_mutex;
    const ProcessOrigin m_origin;
};

}  // namespace common
