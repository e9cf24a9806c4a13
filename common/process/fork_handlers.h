#pragma once
// What the library does at a fork (fork_handlers.cpp): the parts below take part in every fork,
// in the order that file gives.
//
// Thread-safety: register_fork_handlers may be called from any thread.

namespace common { namespace detail {

/// Registers the fork handlers, once. Each part that takes part in forks calls it as the library
/// loads (before any thread of it runs), so that a program linking any of them gets them all.
void register_fork_handlers();

}}  // namespace common::detail
