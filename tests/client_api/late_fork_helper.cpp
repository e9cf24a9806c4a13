// A shared object whose destructor runs at exit after the client library's shared object has
// been finalised (the probe links it after the library, and the dynamic loader finalises shared
// objects in the reverse order of their start), and runs the probe's action there: a fork at
// that moment is one that another thread may make while the process exits.
#include "tests/client_api/late_fork_helper.h"

namespace {

void (*g_action)() = nullptr;

__attribute__((destructor)) void run_action() {
    if (g_action != nullptr) {
        g_action();
    }
}

}  // namespace

namespace late_fork {

void at_late_exit(void (*action)()) { g_action = action; }

}  // namespace late_fork
