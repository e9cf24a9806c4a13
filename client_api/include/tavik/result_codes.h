#pragma once
// The codes through which the library reports every expected outcome: results of the client's
// operations and of the server queries, the connection status, and the outcome of handing
// reads over. The text of each value is its enumerator name.
//
// Pure functions over constant tables: safe from any thread.

#include <ostream>
#include <string>

#include "tavik/export.h"

namespace tavik {

enum class Result : int {
    success = 0,
    no_connection = 1,
    already_connected = 2,
    not_ready = 3,
    timed_out = 4,
    invalid_response = 5,
    basecall_config_unavailable = 6,
    barcode_kit_unavailable = 7,
    align_index_unavailable = 8,
    bed_file_unavailable = 9,
    align_index_no_seq = 10,
    file_load_timeout = 11,
    failed = 12,
    bad_request = 13,
    bad_reply = 14,
    invalid_aligner_options = 15,
};

enum class ConnectionStatus : int {
    disconnected = 0,
    preparing_connection = 1,
    loading_config = 2,
    loading_alignment_index = 3,
    loading_bed_file = 4,
    connecting = 5,
    connected = 6,
    error = 7,
};

enum class PassReadResult : int {
    success = 0,
    not_accepting_reads = 1,
    queue_full = 2,
    bad_read = 3,  // the read failed validation; nothing was handed over
};

/// The value's name. Throws std::runtime_error "unrecognised Result value" outside the enum.
TAVIK_EXPORT std::string to_string(Result result);
/// The value's name. Throws std::runtime_error "unrecognised connection status" outside the enum.
TAVIK_EXPORT std::string to_string(ConnectionStatus status);
/// The value's name. Throws std::runtime_error "unrecognised PassReadResult" outside the enum.
TAVIK_EXPORT std::string to_string(PassReadResult result);

/// Each writes exactly to_string(value) and throws as it does.
TAVIK_EXPORT std::ostream& operator<<(std::ostream& out, Result result);
TAVIK_EXPORT std::ostream& operator<<(std::ostream& out, ConnectionStatus status);
TAVIK_EXPORT std::ostream& operator<<(std::ostream& out, PassReadResult result);

}  // namespace tavik
