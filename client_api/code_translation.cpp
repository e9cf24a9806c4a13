/*
 * Translates the engine's client status and first-connection error codes into the library's
 * exported ConnectionStatus and Result. The status is converted by number after a range check,
 * while the error goes through a table indexed by its code, since ConnectionError and Result
 * number their values differently. Input outside the known range throws std::runtime_error.
 */
#include "client_api/code_translation.h"

#include <array>
#include <cstddef>
#include <stdexcept>

namespace tavik {

namespace {

// Highest status accepted; a status is cast unchanged, so engine and exported numbers must match
// up to it.
constexpr auto LAST_STATUS = basecall_service::ClientStatus::error;

// Indexed by the engine's code.
const std::array<Result, 13> CONNECTION_OUTCOMES = {
    Result::success,
    Result::bad_request,
    Result::bad_reply,
    Result::timed_out,
    Result::invalid_response,
    Result::basecall_config_unavailable,
    Result::barcode_kit_unavailable,
    Result::align_index_unavailable,
    Result::bed_file_unavailable,
    Result::align_index_no_seq,
    Result::invalid_aligner_options,
    Result::file_load_timeout,
    Result::failed,
};

}  // namespace

ConnectionStatus to_connection_status(basecall_service::ClientStatus status) {
    if (static_cast<std::uint32_t>(status) > static_cast<std::uint32_t>(LAST_STATUS)) {
        throw std::runtime_error("unrecognised basecall_service::ClientStatus value");
    }
    return static_cast<ConnectionStatus>(status);
}

Result to_result(basecall_service::ConnectionError error) {
    const auto index = static_cast<std::size_t>(error);
    // Index 13 or more throws; index 1 gives bad_request (13), index 12 gives failed (12).
    if (index >= CONNECTION_OUTCOMES.size()) {
        throw std::runtime_error("unrecognised ConnectionError value");
    }
    return CONNECTION_OUTCOMES[index];
}

}  // namespace tavik
