#pragma once
// Naming of the calling thread in the operating system (visible under /proc and in debuggers).

namespace vorn { namespace util {

/// Sets the calling thread's name to the first 15 characters of `name`.
/// @return the platform call's result (0 on success); callers may ignore it.
int set_thread_name(const char* name);

}}  // namespace vorn::util
