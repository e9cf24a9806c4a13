#pragma once
// One process-wide object of T, created in its default state by the first instance() call and
// never destroyed: threads that outlive the static objects at exit may still use it. Creation
// is made once, as function-local statics are, so racing first calls are safe.

#include "common/never_destroyed.h"

namespace common {

template <typename T>
class Singleton {
public:
    Singleton() = delete;

    /// The object, created on first use.
    static T& instance() {
        static NeverDestroyed<T> object;
        return object.get();
    }
};

}  // namespace common
