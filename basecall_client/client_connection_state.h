#pragma once
// The connection status and last error of one engine client. Every change must be allowed by
// the fixed transition table (is_allowed_transition); a refused change is a broken contract,
// which ends the process. Once a change handler is registered, every accepted change is
// announced, in the order of the changes, on a notifier thread of its own ("conn_state_ntfy"),
// with a snapshot taken at the change.
//
// Thread-safety: every member may be called from any thread. The handler runs on the notifier
// thread outside the object's lock, so it may call the getters; it must not let an exception
// escape (the process ends after logging it). Handlers are called one at a time; a slow handler
// delays only later notifications, never the thread that changed the status. The object must not
// be destroyed on its own notifier thread, which cannot join itself: a handler that ends its
// owner's life hands it to another thread.

#include <functional>
#include <memory>
#include <mutex>

#include "basecall_client/client_connection_state_snapshot.h"
#include "basecall_client/client_status.h"
#include "basecall_client/error_state.h"
#include "common/active_object.h"
#include "common/tracing/trace_domain.h"

namespace basecall_service {

class ClientConnectionState : private common::diagnostics::tracing::TraceDomain<ClientConnectionState> {
public:
    using ChangeHandler =
        std::function<void(ClientStatus previous, std::shared_ptr<ClientConnectionStateSnapshot> snapshot)>;

    /// Status disconnected, error state no_error with an empty message; starts the notifier.
    ClientConnectionState();
    /// Delivers every notification already queued (the handler may still run), joins the
    /// notifier, then releases the handler.
    ~ClientConnectionState() = default;

    ClientConnectionState(const ClientConnectionState&) = delete;
    ClientConnectionState& operator=(const ClientConnectionState&) = delete;
    ClientConnectionState(ClientConnectionState&&) = delete;
    ClientConnectionState& operator=(ClientConnectionState&&) = delete;

    ClientStatus get_status() const;
    ErrorState get_error_state() const;
    /// Copies of the status and the error state, taken together.
    std::shared_ptr<ClientConnectionStateSnapshot> create_snapshot() const;

    /// Stores the handler; changes made before are never announced.
    /// REQUIRES: no handler registered yet (contract).
    void register_change_handler(ChangeHandler handler);

    /// Moves to `next_status` and resets the error state to no_error with an empty message.
    /// REQUIRES: next_status is not error; the transition is allowed (contracts).
    void set_status(ClientStatus next_status);

    /// As set_status, but only when the current status is `expected`; answers whether it
    /// changed anything. REQUIRES: next_status is not error; the transition, when made, is
    /// allowed (contracts).
    bool set_status_if(ClientStatus expected, ClientStatus next_status);

    /// Records `error_state` and moves to error, the only way into it.
    /// REQUIRES: the current status may be followed by error (contract).
    void set_error(const ErrorState& error_state);

    /// Returns once every change announced before the call has been delivered, so that no
    /// handler call begun before it is still running. REQUIRES: not called from the handler.
    void flush_notifications();

private:
    // Applies one change; the caller holds m_mutex.
    void update_status(ClientStatus next_status);
    void notify(ClientStatus previous, const std::shared_ptr<ClientConnectionStateSnapshot>& snapshot) const;

    mutable std::mutex m_mutex;  // guards the three members below
    ClientStatus m_status = ClientStatus::disconnected;
    ErrorState m_error_state;
    ChangeHandler m_change_handler;
    // Last member, so destroyed first: queued notifications still find the handler alive.
    common::ActiveObject m_notifier;
};

}  // namespace basecall_service
