#pragma once
// The engine's answer to a pass of reads: taken, refused because the client no longer accepts
// reads (disconnecting, finished or in error), or refused because the input queue stayed full
// until the caller's time-out.
//
// Constant data and pure functions: safe from any thread.

#include <cstdint>
#include <ostream>
#include <string>

namespace basecall_service {

enum class PassReadResult : std::uint32_t {
    success = 0,
    not_accepting_reads = 1,
    queue_full = 2,
};

// The enumerator's name. Throws std::runtime_error "unrecognised PassReadResult" for any
// other value.
std::string to_string(PassReadResult result);

// Writes to_string(result); throws as it does.
std::ostream& operator<<(std::ostream& stream, PassReadResult result);

}  // namespace basecall_service
