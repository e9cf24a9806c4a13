/*
 * Turns the library's three result enumerations into their names for to_string and stream output,
 * by indexing a fixed name table per enumeration with the enumerator's integer value.
 */
#include "tavik/result_codes.h"

#include <array>
#include <stdexcept>

namespace tavik {

namespace {

// Indexed by Result's integer value, so position i holds the name returned for value i. A new
// enumerator needs its name at the matching position and the array size raised.
const std::array<const char*, 16> RESULT_NAMES = {
    "success",
    "no_connection",
    "already_connected",
    "not_ready",
    "timed_out",
    "invalid_response",
    "basecall_config_unavailable",
    "barcode_kit_unavailable",
    "align_index_unavailable",
    "bed_file_unavailable",
    "align_index_no_seq",
    "file_load_timeout",
    "failed",
    "bad_request",
    "bad_reply",
    "invalid_aligner_options",
};

const std::array<const char*, 8> STATUS_NAMES = {
    "disconnected", "preparing_connection", "loading_config", "loading_alignment_index",
    "loading_bed_file", "connecting", "connected", "error",
};

const std::array<const char*, 4> PASS_READ_NAMES = {
    "success", "not_accepting_reads", "queue_full", "bad_read",
};

/// The table's entry for `value`, or std::runtime_error `unrecognised` outside it.
template <typename Enum, std::size_t N>
std::string name_of(Enum value, const std::array<const char*, N>& names, const char* unrecognised) {
    // Converting to int first means that a value cast in from outside the enumeration reaches the
    // throw instead of a read past the array. For example, a negative value does, and so does 16
    // for Result's 16-entry table.
    const auto index = static_cast<int>(value);
    if (index < 0 || static_cast<std::size_t>(index) >= N) {
        throw std::runtime_error(unrecognised);
    }
    return names[static_cast<std::size_t>(index)];
}

}  // namespace

std::string to_string(Result result) {
    return name_of(result, RESULT_NAMES, "unrecognised Result value");
}

std::string to_string(ConnectionStatus status) {
    return name_of(status, STATUS_NAMES, "unrecognised connection status");
}

std::string to_string(PassReadResult result) {
    return name_of(result, PASS_READ_NAMES, "unrecognised PassReadResult");
}

// Stream output writes the same name, so an unrecognised value throws from the insertion as well.
std::ostream& operator<<(std::ostream& out, Result result) { return out << to_string(result); }

std::ostream& operator<<(std::ostream& out, ConnectionStatus status) { return out << to_string(status); }

std::ostream& operator<<(std::ostream& out, PassReadResult result) { return out << to_string(result); }

}  // namespace tavik
