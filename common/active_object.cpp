#include "common/active_object.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/contract.h"
#include "common/logger.h"
#include "common/synchronisation.h"
#include "common/thread_name.h"

namespace common {

namespace {

const char* const DEFAULT_NAME = "active_object";
const char* const DEFAULT_HANDLER_FUNCTION = "{anonymous}::<lambda(const std::exception&)>";
const char* const UNHANDLED_ERROR = "Unhandled error thrown in thread: ";

// Logs the error and rethrows the exception being handled, which ends the process: nothing in a
// worker is prepared to go on after a job failed unexpectedly.
const auto default_exception_handler = [](const std::exception& e) {
    TAVIK_LOG_AS(common::logging::error, DEFAULT_HANDLER_FUNCTION) << e.what();
    throw;
};

// Runs `action` when the scope ends, however it ends.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { m_action(); }

private:
    Action m_action;
};

}  // namespace

ActiveObject::ActiveObject() : ActiveObject(DEFAULT_NAME) {}

ActiveObject::ActiveObject(const std::string& name) : ActiveObject(name, ExceptionHandler{}) {}

ActiveObject::ActiveObject(const std::string& name, ExceptionHandler handler)
        : m_name(name), m_num_threads(1), m_exception_handler(std::move(handler)) {
    launch_threads(true);
}

ActiveObject::ActiveObject(const std::string& name, unsigned int num_threads)
        : m_name(name), m_num_threads(num_threads) {
    TAVIK_EXPECTS(num_threads > 0 && num_threads <= MAX_NUM_THREADS, "num_threads must be in range 1..MAX_NUM_THREADS");
    launch_threads(true);
}

ActiveObject::ActiveObject(const std::string& name, unsigned int num_threads, ExceptionHandler handler)
        : m_name(name), m_num_threads(num_threads), m_exception_handler(std::move(handler)) {
    TAVIK_EXPECTS(num_threads > 0 && num_threads <= MAX_NUM_THREADS, "num_threads must be in range 1..MAX_NUM_THREADS");
    launch_threads(true);
}

ActiveObject::ActiveObject(const std::string& name, ExceptionHandlingPolicy policy)
        : m_name(name), m_num_threads(1) {
    launch_threads(policy != propagate);
}

ActiveObject::~ActiveObject() { join(); }

void ActiveObject::launch_threads(bool catch_exceptions) {
    if (!m_exception_handler) {
        m_exception_handler = default_exception_handler;
    }
    m_threads.reserve(m_num_threads);
    for (std::uint32_t i = 0; i < m_num_threads; ++i) {
        if (catch_exceptions) {
            m_threads.emplace_back([this] { catching_worker(); });
        } else {
            m_threads.emplace_back([this] { run(m_name); });
        }
    }
}

void ActiveObject::catching_worker() {
    try {
        run(m_name);
    } catch (const std::exception& e) {
        m_exception_handler(e);
    } catch (...) {
        m_exception_handler(std::runtime_error(UNHANDLED_ERROR + m_name));
    }
}

void ActiveObject::run(const std::string& name) {
    vorn::util::set_thread_name(name.c_str());
    while (!m_done.load(std::memory_order_relaxed)) {
        auto job = m_queue.receive();
        job();
        if (!m_origin.is_this_process()) {
            // The job forked, and this is the child's copy of the worker, once its only thread:
            // nothing there sends it jobs. The child ends here, as that thread's end would end
            // it, also when it has made threads since (its tracing worker, its own clients').
            std::exit(0);
        }
    }
}

void ActiveObject::send(Job job) { m_queue.send(std::move(job)); }

void ActiveObject::send_blocking(Job job) {
    auto done = std::make_shared<synchronisation::Flag>();
    send([done, &job] {
        ScopeExit release_caller([&done] { done->signal(); });
        job();
    });
    done->wait();
}

void ActiveObject::flush() {
    TAVIK_EXPECTS(!m_done.load(std::memory_order_relaxed), "Cannot flush an inactive active object.");
    std::lock_guard<std::mutex> lock(m_flush_mutex);
    auto barrier = std::make_shared<synchronisation::Latch>(m_num_threads);
    for (std::uint32_t i = 0; i < m_num_threads; ++i) {
        send([barrier] {
            barrier->count_down();
            barrier->wait();
        });
    }
    barrier->wait();
}

void ActiveObject::join() {
    for (std::uint32_t i = 0; i < m_num_threads; ++i) {
        send([this] { m_done.store(true, std::memory_order_relaxed); });
    }
    for (auto& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

}  // namespace common
