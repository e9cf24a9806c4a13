/*
 * Names each ConnectionError value for traces and error texts, and writes the same name to a
 * stream.
 */
#include "basecall_client/connection_error.h"

#include <stdexcept>

namespace basecall_service {

std::string to_string(ConnectionError code) {
    switch (code) {
    case ConnectionError::no_error: return "no_error";
    case ConnectionError::bad_request: return "bad_request";
    case ConnectionError::bad_reply: return "bad_reply";
    case ConnectionError::timed_out: return "timed_out";
    case ConnectionError::invalid_response: return "invalid_response";
    case ConnectionError::basecall_config_unavailable: return "basecall_config_unavailable";
    case ConnectionError::barcode_kit_unavailable: return "barcode_kit_unavailable";
    case ConnectionError::align_index_unavailable: return "align_index_unavailable";
    case ConnectionError::bed_file_unavailable: return "bed_file_unavailable";
    case ConnectionError::align_index_no_seq: return "align_index_no_seq";
    case ConnectionError::invalid_aligner_options: return "invalid_aligner_options";
    case ConnectionError::file_load_timeout: return "file_load_timeout";
    case ConnectionError::failed: return "failed";
    }
    // This is reached only for a value that matches no case, for example a ConnectionError cast
    // from 13. Every enumerator from 0 to 12 has its own case.
    throw std::runtime_error("unrecognised ConnectionError value");
}

std::ostream& operator<<(std::ostream& out, ConnectionError code) {
    // The name comes from to_string, so this throws for the same values.
    return out << to_string(code);
}

}  // namespace basecall_service
