#pragma once
// The threads of this process by name, as the kernel lists them (/proc/self/task), for tests that
// check which threads an object leaves behind. A name is what the thread set for itself, cut to
// 15 characters; a thread that has only just started may not carry its name yet.
//
// Thread-safety: may be called from any thread, also while the process exits.

#include <map>
#include <string>

namespace tavik::test {

/// The process's threads: the kernel's thread id (as text) and the thread's name.
std::map<std::string, std::string> thread_names();

/// How many of the process's threads bear `name`.
int threads_named(const std::string& name);

}  // namespace tavik::test
