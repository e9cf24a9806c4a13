#pragma once
// A connection error on demand: the stand-in leaves a heartbeat unanswered, and a client with a
// short request time-out and no reconnect window goes into error at once.
//
// Thread-safety: as the stand-in's faults (any thread) and Metadata (one thread at a time).

#include <chrono>
#include <cstdint>

#include "standin_server/faults.h"
#include "tests/client_api/client_fixtures.h"

namespace client_test {

/// A request time-out short enough for a test to wait through (scaled), yet long enough for the
/// connect's own requests on a busy machine, and no reconnect window: an unanswered heartbeat puts
/// the connection in error at once.
inline vorn::data_wrappers::Metadata quick_error_params() {
    vorn::data_wrappers::Metadata params = test_params();
    params.insert("query_timeout",
                  static_cast<std::uint32_t>(tavik::test::scaled(std::chrono::milliseconds(1000)).count()));
    return params;
}

/// Whether a handler's change is the one into error.
inline bool is_into_error(tavik::ConnectionStatus previous, tavik::ConnectionStatus status) {
    return previous != tavik::ConnectionStatus::error && status == tavik::ConnectionStatus::error;
}

/// The stand-in leaves the connection's first heartbeat unanswered.
inline void drop_first_heartbeat(Standin& standin) {
    standin_server::FaultRule rule;
    rule.kind = "HEARTBEAT_PING";
    rule.action = standin_server::FaultAction::no_reply;
    standin.server().add_fault(rule);
}

}  // namespace client_test
