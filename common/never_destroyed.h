#pragma once
// A process-wide object that is made on first use and never destroyed. Threads may outlive the
// static objects: those of clients an application never destroys, or any thread still running
// while exit (from main's return, or std::exit on some other thread) destroys them. What such
// threads use must stay alive until the process is gone.
//
// Use it as a function-local static: `static NeverDestroyed<T> object(args...);` then
// `object.get()`. The wrapper itself is trivially destructible, so nothing runs at exit.
//
// Thread-safety: made once, as function-local statics are; get() as safe as T itself.

#include <new>
#include <utility>

namespace common {

template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace common
