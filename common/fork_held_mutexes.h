#pragma once
// Mutexes of process-wide objects that no fork happens under. fork() copies a mutex as it is: one
// that another thread holds at that moment stays taken for ever in the child, whose threads then
// wait on it at their first use. Each mutex handed here is taken before every fork and given back
// after it, in both processes, so that the child gets it free.
//
// Thread-safety: hold_across_forks may be called from any thread. A mutex handed here must live as
// long as the process (a member of an object never destroyed), must be held only briefly, and
// must not be held while its holder takes another one handed here (a fork takes them in turn),
// nor while it logs, nor be taken while a log record is being made (a fork holds off log records
// too, in its own order).

#include <mutex>

namespace common {

/// From now on, every fork takes `mutex` first and gives it back after.
void hold_across_forks(std::mutex& mutex);

}  // namespace common
