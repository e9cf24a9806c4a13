#pragma once
// A read-only copy of a connection's status and error state, taken at one status change and
// handed to the change handler, so that a handler running late still sees the change it
// announces.
//
// Immutable after construction: safe to read from any thread.

#include "basecall_client/client_status.h"
#include "basecall_client/error_state.h"

#include <utility>

namespace basecall_service {

class ClientConnectionStateSnapshot {
public:
    virtual const ClientStatus& get_status() const = 0;
    virtual const ErrorState& get_error_state() const = 0;

protected:
    // Not virtual: snapshots live only in shared pointers made from the concrete class, which
    // destroy the concrete object; protected so that nothing deletes one through this type.
    ~ClientConnectionStateSnapshot() = default;
};

class ClientConnectionStateSnapshotImpl final : public ClientConnectionStateSnapshot {
public:
    ClientConnectionStateSnapshotImpl(ClientStatus status_copy, ErrorState error_state_copy)
        : status(status_copy), error_state(std::move(error_state_copy)) {}

    const ClientStatus& get_status() const override { return status; }
    const ErrorState& get_error_state() const override { return error_state; }

    const ClientStatus status;
    const ErrorState error_state;
};

}  // namespace basecall_service
