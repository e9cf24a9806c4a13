/*
 * Keeps one client's connection status and error state behind a single mutex and announces each
 * accepted change through an active-object notifier. Every setter ends in update_status, which
 * checks the change against the shared transition table and applies it. Once a handler exists,
 * update_status also posts a job carrying the previous status and a snapshot taken under the lock.
 * The job runs notify on the notifier thread, which calls the handler without holding the lock.
 * The getters and create_snapshot copy under the same mutex, so a snapshot never pairs one
 * change's status with another change's error state.
 */
#include "basecall_client/client_connection_state.h"

#include <exception>
#include <utility>

#include "common/contract.h"
#include "common/logger.h"

namespace basecall_service {

namespace {

const char* const NOTIFIER_NAME = "conn_state_ntfy";
const char* const HANDLER_EXCEPTION_FUNCTION =
    "basecall_service::ClientConnectionState::ClientConnectionState()::<lambda(const std::exception&)>";
const char* const HANDLER_EXCEPTION_TEXT = "Exception thrown in external client state change handler: ";

}  // namespace

// The notifier calls this handler on its own thread when a posted job throws, for instance when
// the change handler called from notify throws. It writes the exception text to the trace and to
// the error log before throwing again.
ClientConnectionState::ClientConnectionState()
    : m_notifier(NOTIFIER_NAME, [](const std::exception& e) {
          write_trace("operator()_exception_handler", e.what());
          TAVIK_LOG_AS(common::logging::error, HANDLER_EXCEPTION_FUNCTION) << HANDLER_EXCEPTION_TEXT << e.what();
          // A caller's handler broke its promise not to throw; nothing here can repair what it
          // left half done, so the notifier thread ends the process.
          throw std::exception();
      }) {
    // The constructor's trace records the starting status, which matches the default initialiser
    // of m_status.
    auto trace = create_trace("ClientConnectionState");
    trace.message(to_string(ClientStatus::disconnected));
}

ClientStatus ClientConnectionState::get_status() const {
    // The status is copied while the lock is held, so a change made at the same moment is either
    // wholly seen or not seen at all.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

ErrorState ClientConnectionState::get_error_state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error_state;
}

// Both fields are copied under one lock; separate get_status and get_error_state calls could fall
// on either side of a change.
std::shared_ptr<ClientConnectionStateSnapshot> ClientConnectionState::create_snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
}

void ClientConnectionState::register_change_handler(ChangeHandler handler) {
    auto trace = create_trace("register_change_handler");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check is made under the lock, so two threads that register at once cannot both pass it.
    // A second registration breaks the contract; it does not replace the first handler.
    TAVIK_EXPECTS(!m_change_handler, "A connection state change handler may only be registered once.");
    m_change_handler = std::move(handler);
}

void ClientConnectionState::set_status(ClientStatus next_status) {
    // This check is made before the lock is taken, since it depends only on the argument. The
    // error status is entered only through set_error, so it always comes with an error state.
    TAVIK_EXPECTS(next_status != ClientStatus::error, "set_status cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The error state is cleared before update_status, so the posted snapshot shows no_error
    // together with the new status.
    m_error_state = ErrorState{};
    update_status(next_status);
}

bool ClientConnectionState::set_status_if(ClientStatus expected, ClientStatus next_status) {
    TAVIK_EXPECTS(next_status != ClientStatus::error, "set_status_if cannot be used to set an error state");
    std::lock_guard<std::mutex> lock(m_mutex);
    // The test and the change happen under one lock, so nothing can change the status in between.
    // For example, with expected connecting, a concurrent move to disconnected makes this call
    // answer false and change nothing.
    if (m_status != expected) {
        return false;
    }
    m_error_state = ErrorState{};
    update_status(next_status);
    return true;
}

void ClientConnectionState::set_error(const ErrorState& error_state) {
    // The error state is stored before update_status so that the snapshot posted there carries it.
    write_trace("set_error", to_string(error_state));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error_state = error_state;
    update_status(ClientStatus::error);
}

void ClientConnectionState::flush_notifications() { m_notifier.flush(); }

void ClientConnectionState::update_status(ClientStatus next_status) {
    // The target must be in the current status's row of the table. For example, the row for error
    // holds only disconnected, so calling set_error while already in error fails this contract.
    TAVIK_EXPECTS(state_machine[m_status].count(next_status) > 0, transition_description(m_status, next_status));
    write_trace("update_status", to_string(next_status));
    // The old status is kept for the handler, because m_status is overwritten on the next line.
    const ClientStatus previous = m_status;
    m_status = next_status;
    if (!m_change_handler) {
        return;
    }
    // The snapshot pairs the new status with the error state the caller set just before this call.
    auto snapshot = std::make_shared<ClientConnectionStateSnapshotImpl>(m_status, m_error_state);
    // Posted while the lock is held, so the notifier's queue receives the jobs in the order of
    // the changes.
    m_notifier.send([this, previous, snapshot = std::shared_ptr<ClientConnectionStateSnapshot>(std::move(snapshot))] {
        notify(previous, snapshot);
    });
}

void ClientConnectionState::notify(ClientStatus previous,
                                   const std::shared_ptr<ClientConnectionStateSnapshot>& snapshot) const {
    write_trace("state_change_notifier", to_string(previous) + " to " + to_string(snapshot->get_status()));
    // Set once, before any job that reaches here was posted, and never changed afterwards: read
    // without the lock so the handler may call back into this object.
    m_change_handler(previous, snapshot);
}

}  // namespace basecall_service
