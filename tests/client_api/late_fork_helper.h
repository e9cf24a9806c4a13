#pragma once
// Runs an action at exit once the client library's shared object has been finalised (the program
// must link this helper after the library).
//
// Thread-safety: call at_late_exit before the exit, from one thread.

namespace late_fork {

/// `action` runs as this helper's shared object is finalised at exit. Exported: the project builds
/// with hidden symbols.
__attribute__((visibility("default"))) void at_late_exit(void (*action)());

}  // namespace late_fork
