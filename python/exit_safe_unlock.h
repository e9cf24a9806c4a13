// The interpreter lock released around a wait in the library, in a way that survives the
// interpreter's exit.
//
// Until finalization begins, a thread takes the lock back as any thread would: exit callbacks,
// whatever their order of registration, see daemon threads come back from the library and run,
// as in plain Python. Once the interpreter is finalizing, Python 3.11 ends any thread other than
// the finalizing one that asks for the lock, with pthread_exit; that forced unwinding must not
// cross the destructor that takes the lock back (destructors are noexcept: the process would
// abort). The destructor catches it instead and never returns: the thread parks, sleeping and
// holding no lock, until the process ends. It never runs Python again, as the interpreter
// wants, and the objects it was using (its TavikClient included) are never destroyed. (An
// interpreter that left such a thread blocked in the lock instead would do just as well.)
//
// The same holds for a thread coming back after finalization has completed, while exit() runs
// the process's exit handlers and static destructors: the interpreter still counts as
// finalizing, so the thread parks and the process ends with the interpreter's exit code. A
// program that embeds the interpreter, finalizes it and carries on keeps such threads parked
// for good, with their objects. If it initializes the interpreter again, a thread still in the
// library by then would take the new lock with the state of a thread of the old interpreter,
// which CPython does not support for any thread: such a program lets its threads' calls end
// before it finalizes.
//
// Thread-safety: any number of threads may release and take back the lock at once.
#pragma once

#include <pybind11/pybind11.h>

namespace tavik::python {

/// Releases the interpreter lock for its lifetime, unless the interpreter is already finalizing:
/// then the calling thread is the finalizing one, no other thread can run Python anyway, and it
/// keeps the lock. Made and destroyed on one thread, which holds the lock when making it.
class ExitSafeUnlock {
public:
    ExitSafeUnlock();
    /// Takes the lock back, or never returns once the interpreter has ended this thread because
    /// finalization has begun.
    ~ExitSafeUnlock();
    ExitSafeUnlock(const ExitSafeUnlock&) = delete;
    ExitSafeUnlock& operator=(const ExitSafeUnlock&) = delete;

private:
    PyThreadState* m_thread_state;  // null while the lock is kept
};

}  // namespace tavik::python
