#pragma once
// The process an object was made in. fork() copies every object into the child but only the
// thread that forked: the threads an object runs, and the holders of the locks it keeps, stay in
// the parent. Such an object is of no use to the child, and ending it there would wait for
// threads that do not exist (joining them, or a messaging context ending its own), so the child
// leaves it as it is: never ended, never freed (leave_behind), never called.
//
// Thread-safety: every function may be called from any thread.

#include <cstdint>
#include <memory>

namespace common {

class ProcessOrigin {
public:
    /// Stamps the calling process.
    ProcessOrigin();

    /// False in a process forked (directly or not) from the one that made this, after the fork.
    bool is_this_process() const;

private:
    std::uint64_t m_forks;  // forks that led from the first process here, when this was made
};

/// True in a process forked (directly or not) from the one that loaded the library.
bool forked_since_load();

namespace detail {
/// Keeps `object` reachable, and never frees it, for the rest of the process.
void keep_unfreed(const void* object);

/// The count's part of a fork, in the child before fork() returns there (fork_handlers.cpp):
/// async-signal-safe, it neither throws nor waits.
void count_fork_in_child() noexcept;
}  // namespace detail

/// Keeps `object` for the rest of the process without destroying it: an object made in another
/// process (see above) that its owner here would otherwise destroy. It stays reachable, so that
/// leak checkers at exit do not count it.
template <typename T>
void leave_behind(std::unique_ptr<T> object) {
    detail::keep_unfreed(object.release());
}

}  // namespace common
