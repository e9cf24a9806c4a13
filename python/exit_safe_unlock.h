// The interpreter lock released around a wait in the library, in a way that survives the
// interpreter's exit.
//
// Once the interpreter is finalizing, Python 3.11 ends any thread other than the finalizing one
// that takes the lock, with pthread_exit. That unwinding cannot pass the destructor that takes
// the lock back (destructors are noexcept): the process aborts. So a thread that released the
// lock here never takes it back once finalization may have begun. The module's exit callback,
// registered with atexit at import, runs on the exiting thread before finalization begins: it
// marks the interpreter as exiting, then lets every thread already on its way back into the lock
// get there. From then on any other thread that comes back from a release parks: it sleeps,
// holding no lock, until the process ends.
//
// Parking happens only from that callback on, that is while the interpreter exits (or after a
// program calls atexit._run_exitfuncs() itself, which announces an exit). A program that embeds
// the interpreter, finalizes it and carries on keeps such threads parked for good, with the
// objects they were using.
//
// Thread-safety: any number of threads may release and take back the lock at once.
#pragma once

#include <pybind11/pybind11.h>

namespace tavik::python {

/// Registers the exit callback with atexit. Called once, at import, with the lock held.
void watch_interpreter_exit();

/// Releases the interpreter lock for its lifetime, unless the interpreter is already finalizing:
/// then the calling thread is the finalizing one, no other thread can run Python anyway, and it
/// keeps the lock. Made and destroyed on one thread, which holds the lock when making it.
class ExitSafeUnlock {
public:
    ExitSafeUnlock();
    /// Takes the lock back, or never returns on a thread other than the exiting one once the
    /// interpreter is exiting.
    ~ExitSafeUnlock();
    ExitSafeUnlock(const ExitSafeUnlock&) = delete;
    ExitSafeUnlock& operator=(const ExitSafeUnlock&) = delete;

private:
    PyThreadState* m_thread_state;  // null while the lock is kept
};

}  // namespace tavik::python
