#include "python/exit_safe_unlock.h"

#include <cxxabi.h>

#include <chrono>
#include <thread>

namespace tavik::python {
namespace {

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

}  // namespace

ExitSafeUnlock::ExitSafeUnlock() : m_thread_state(interpreter_finalizing() ? nullptr : PyEval_SaveThread()) {}

ExitSafeUnlock::~ExitSafeUnlock() {
    if (m_thread_state == nullptr) {
        return;
    }
    try {
        PyEval_RestoreThread(m_thread_state);
    } catch (abi::__forced_unwind&) {
        // The interpreter ended this thread (pthread_exit) because finalization has begun. The
        // unwinding must stop here: going on would cross this noexcept destructor and abort, and
        // a forced unwinding caught must be rethrown unless the handler never ends. It holds no
        // lock, and the thread never runs Python again, as the interpreter wants.
        park_until_the_process_ends();
    }
}

}  // namespace tavik::python
