#pragma once
// Thread creation refused on one thread, as when the process may have no more threads: for tests
// of what the code does when std::thread throws. The kernel refuses the calling thread's clone
// calls through a system call filter, which needs no privileges and touches no other thread; it
// lasts until that thread ends.
//
// Thread-safety: each function acts on the calling thread only.

namespace tavik::test {

/// From now until the calling thread ends, every thread (or process) it starts fails to start
/// with EAGAIN, so std::thread throws std::system_error there. Returns false, having changed
/// nothing, where system calls cannot be filtered (an emulator that does not pass filters on, a
/// kernel without them).
bool refuse_new_threads_here();

/// Whether refuse_new_threads_here makes thread creation fail in this process: tried on a thread
/// of its own, which then ends.
bool new_threads_can_be_refused();

}  // namespace tavik::test
