#include "python/exit_safe_unlock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/never_destroyed.h"

namespace py = pybind11;

namespace tavik::python {
namespace {

struct ExitState {
    std::mutex mutex;
    std::condition_variable all_back;
    bool exiting = false;
    std::thread::id exiting_thread;
    // Threads that released the lock and are now taking it back, counted before they ask for it:
    // none of them may still be waiting when finalization begins.
    int taking_back = 0;
};

ExitState& exit_state() {
    // Parked threads, and threads still in a library wait, outlive the static objects.
    static common::NeverDestroyed<ExitState> state;
    return state.get();
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void park_until_the_process_ends() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void on_interpreter_exit() {
    ExitState& state = exit_state();
    // The threads counted as taking the lock back need it to get there. Taking it back here is
    // safe: finalization begins only after the exit callbacks, on this very thread.
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.exiting = true;
    state.exiting_thread = std::this_thread::get_id();
    state.all_back.wait(lock, [&state] { return state.taking_back == 0; });
}

}  // namespace

void watch_interpreter_exit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&on_interpreter_exit));
}

ExitSafeUnlock::ExitSafeUnlock() : m_thread_state(interpreter_finalizing() ? nullptr : PyEval_SaveThread()) {}

ExitSafeUnlock::~ExitSafeUnlock() {
    if (m_thread_state == nullptr) {
        return;
    }
    ExitState& state = exit_state();
    bool counted = false;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (!state.exiting) {
            ++state.taking_back;
            counted = true;
        } else if (std::this_thread::get_id() != state.exiting_thread) {
            // Finalization may begin at any moment now, and taking the lock then would end this
            // thread inside a destructor.
            lock.unlock();
            park_until_the_process_ends();
        }
    }
    PyEval_RestoreThread(m_thread_state);
    if (counted) {
        // Holding the lock while taking the mutex cannot deadlock: no one holds the mutex while
        // waiting for the lock.
        std::lock_guard<std::mutex> lock(state.mutex);
        if (--state.taking_back == 0) {
            state.all_back.notify_all();
        }
    }
}

}  // namespace tavik::python
