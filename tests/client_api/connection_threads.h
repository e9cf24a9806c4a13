#pragma once
// The threads a client's connection starts, told apart from the rest of the process: its worker,
// its notifier, and the threads of its messaging context. (The process-wide tracing and
// engine-release threads outlive every client.)
//
// Thread-safety: may be called from any thread, also while the process exits.

#include <map>
#include <string>
#include <vector>

#include "tests/support/thread_names.h"

namespace client_test {

/// Whether a thread of this name is one a client's connection starts.
inline bool is_connection_thread(const std::string& name) {
    return name == "client_worker" || name == "conn_state_ntfy" || name.rfind("ZMQbg/", 0) == 0;
}

/// The names of the connection threads running now that were not there at `baseline` (a
/// tavik::test::thread_names() taken earlier). Threads are told apart by id: a thread that has
/// just started may not carry its name yet.
inline std::vector<std::string> connection_threads_since(const std::map<std::string, std::string>& baseline) {
    std::vector<std::string> found;
    for (const auto& thread : tavik::test::thread_names()) {
        if (is_connection_thread(thread.second) && baseline.count(thread.first) == 0) {
            found.push_back(thread.second);
        }
    }
    return found;
}

}  // namespace client_test
