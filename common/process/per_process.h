#pragma once
// A process-wide object of which every process has its own: a forked child makes its own on its
// first use there. The one it inherited served threads that stayed in the parent (a worker that
// drains its queue, say, or the holder of one of its locks), so the child leaves it as it is
// (process_origin.h). Like NeverDestroyed, it is made on first use and never destroyed, so threads
// that run while exit destroys static objects still find it.
//
// Use it as a static: `static PerProcess<T> object;` then `object.get()`. It is constant-
// initialised and trivially destructible: nothing runs before its first use nor at exit.
//
// Thread-safety: get() and find() may be called from any thread. Racing first uses in one
// process may each make an object; one is kept and the others are destroyed at once, unused. So
// making one must leave nothing behind that outlives it: no entry in a process-wide list (such
// as the mutexes held across forks); such state belongs to a static of its own.

#include <atomic>
#include <memory>

#include "common/process/process_origin.h"

namespace common {

template <typename T>
class PerProcess {
public:
    constexpr PerProcess() = default;
    PerProcess(const PerProcess&) = delete;
    PerProcess& operator=(const PerProcess&) = delete;

    /// This process's object, made on its first use here by `make(inherited)`, which returns a
    /// std::unique_ptr<T>; `inherited` is the object of the process this one was forked from
    /// (for settings to carry over; its threads are not here), or null.
    template <typename Make>
    T& get(const Make& make) {
        Made* made = m_made.load(std::memory_order_acquire);
        while (made == nullptr || !made->origin.is_this_process()) {
            auto fresh = std::make_unique<Made>();
            fresh->object = make(made != nullptr ? made->object.get() : nullptr);
            fresh->inherited = made;
            if (m_made.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel)) {
                made = fresh.release();  // never destroyed
            }
            // Otherwise another thread's object came first: `made` is now that one.
        }
        return *made->object;
    }

    /// get(), making the object with T's default constructor.
    T& get() {
        return get([](const T*) { return std::make_unique<T>(); });
    }

    /// This process's object when it has been made here; null otherwise.
    T* find() const {
        Made* const made = m_made.load(std::memory_order_acquire);
        return made != nullptr && made->origin.is_this_process() ? made->object.get() : nullptr;
    }

private:
    struct Made {
        ProcessOrigin origin;
        std::unique_ptr<T> object;
        // What the process this one was forked from had: left as it is, and kept reachable.
        const Made* inherited = nullptr;
    };

    std::atomic<Made*> m_made{nullptr};
};

}  // namespace common
