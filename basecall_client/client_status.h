#pragma once
// The connection status of one engine client, from disconnected through the steps of a
// connection attempt to connected, or error when the engine gave up. Which status may follow
// which is fixed by `is_allowed_transition`.
//
// Pure functions over constant data: safe from any thread.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace basecall_service {

enum class ClientStatus : std::uint32_t {
    disconnected = 0,             // no connection; initial status
    preparing_connection = 1,     // an attempt has begun: a new socket is being prepared
    loading_config = 2,           // the server is loading the basecalling configuration
    loading_alignment_index = 3,  // entered also when no index is configured
    loading_bed_file = 4,         // entered also when no BED file is configured
    connecting = 5,               // the registration request is under way
    connected = 6,                // registered; reads may flow
    error = 7,                    // the engine gave up; the error state says why
};

/// The status's name ("disconnected", ...).
/// Throws std::runtime_error "unrecognised ClientStatus value" for a value outside the enum.
std::string to_string(ClientStatus status);

/// Writes to_string(status); throws as to_string does.
std::ostream& operator<<(std::ostream& out, ClientStatus status);

/// Which statuses may follow which. An attempt passes through every step in order; any status
/// but disconnected and error may start a new attempt or fall back to disconnected or error;
/// only preparing_connection may repeat; error can only be cleared to disconnected.
class TransitionTable {
public:
    TransitionTable();
    /// The statuses that may follow `from`; empty for a value outside the enum.
    const std::set<ClientStatus>& operator[](ClientStatus from) const;

private:
    std::map<ClientStatus, std::set<ClientStatus>> m_next;
};

/// The one table, built when the library is loaded and never destroyed.
extern const TransitionTable& state_machine;

/// True when `to` may follow `from` in state_machine.
bool is_allowed_transition(ClientStatus from, ClientStatus to);

/// "State transtion '<from>' to '<to>'", the message of a refused change (the spelling is
/// what callers match on). Throws as to_string does.
std::string transition_description(ClientStatus from, ClientStatus to);

}  // namespace basecall_service
