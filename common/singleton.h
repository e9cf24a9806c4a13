#pragma once
// One process-wide object of T, created in its default state by the first instance() call and
// destroyed with the other static objects at exit. Creation is not synchronised: callers that
// may race on the first call must serialise it themselves.

#include <memory>

namespace common {

template <typename T>
class Singleton {
public:
    Singleton() = delete;

    /// The object, created on first use.
    static T& instance() {
        if (!s_instance) {
            s_instance = std::make_unique<T>();
        }
        return *s_instance;
    }

private:
    static inline std::unique_ptr<T> s_instance;
};

}  // namespace common
