#pragma once
// Why a connection step or a read exchange failed. The engine decides what to do next by the
// code alone (timed_out: reconnect; anything else: give up), so the values never change; their
// names appear in traces and error texts.
//
// Pure functions: safe from any thread.

#include <cstdint>
#include <ostream>
#include <string>

namespace basecall_service {

enum class ConnectionError : std::uint32_t {
    no_error = 0,
    bad_request = 1,
    bad_reply = 2,
    timed_out = 3,
    invalid_response = 4,
    basecall_config_unavailable = 5,
    barcode_kit_unavailable = 6,
    align_index_unavailable = 7,
    bed_file_unavailable = 8,
    align_index_no_seq = 9,
    invalid_aligner_options = 10,
    file_load_timeout = 11,
    failed = 12,
};

/// The code's name ("no_error", "timed_out", ...).
/// Throws std::runtime_error "unrecognised ConnectionError value" for a value outside the enum.
std::string to_string(ConnectionError code);

/// Writes to_string(code); throws as to_string does.
std::ostream& operator<<(std::ostream& out, ConnectionError code);

}  // namespace basecall_service
