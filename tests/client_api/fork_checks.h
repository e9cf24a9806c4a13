#pragma once
// What a forked child checks of the clients it inherited: each call answers at once, as a client
// without a connection that cannot connect. Shared by the fork probes, with their common limits.
//
// Thread-safety: call from one thread per client.

#include <chrono>
#include <cstdint>

#include "tavik/tavik_client.h"

namespace fork_checks {

/// `ms` milliseconds, stretched as the build's waits are.
std::chrono::milliseconds scaled_ms(int ms);

/// The limit of one step: a child's end, reads coming back, a handler's reconnect.
std::chrono::milliseconds step_wait();

/// Calls every method of `client`, a client made in another process, with reads tagged `tag` and
/// `tag` + 1: whether each answered as a client without a connection that cannot connect (connect
/// and the setters failed; finish, disconnect and the queries no_connection; the reads not
/// accepted; nothing completed; a state report naming no client, so call it before the child makes
/// clients of its own) within `prompt` in all.
bool inherited_client_answers(tavik::TavikClient& client, std::uint64_t tag, std::chrono::milliseconds prompt);

}  // namespace fork_checks
