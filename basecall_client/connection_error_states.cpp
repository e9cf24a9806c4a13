/*
 * Turns the server's refusals into error states. A refused load keeps the server's text and gets
 * its code from the kind of file requested. A refused CONNECT gets its code from the reply kind
 * and a message quoting the value the client asked for.
 */
#include "basecall_client/connection_error_states.h"

namespace basecall_service {

namespace {

const char* const REFUSED = "Could not register on server (connection refused";

// The refusal text with the value asked for between double quotes.
std::string refused(const std::string& reason, const std::string& value) {
    // REFUSED leaves its parenthesis open and the reason brings its own leading punctuation. For
    // example, the reason " due to unsupported barcoding kit " with the value k gives: Could not
    // register on server (connection refused due to unsupported barcoding kit "k").
    return REFUSED + reason + "\"" + value + "\").";
}

}  // namespace

ErrorState create_load_request_error_state(ipc_tools::MessageType request_kind, ipc_tools::MessageType reply_kind,
                                           const std::string& message) {
    switch (request_kind) {
    case ipc_tools::LOAD_INDEX:
        // Only a LOAD_INDEX can be refused for its aligner options, so this is the only case where
        // the reply kind matters.
        return {reply_kind == ipc_tools::INVALID_ALIGNER_OPTIONS ? ConnectionError::invalid_aligner_options
                                                                 : ConnectionError::align_index_unavailable,
                message};
    case ipc_tools::LOAD_BED: return {ConnectionError::bed_file_unavailable, message};
    case ipc_tools::LOAD_CONFIG: return {ConnectionError::basecall_config_unavailable, message};
    default: return {ConnectionError::failed, message};
    }
}

ErrorState create_connect_error_state(ipc_tools::MessageType reply_kind, const ipc_tools::ConnectionInfo& info) {
    switch (reply_kind) {
    case ipc_tools::INVALID_CONFIG:
        return {ConnectionError::basecall_config_unavailable,
                refused(", the requested basecall config is not currently loaded ", info.config)};
    case ipc_tools::INVALID_BARCODE_KIT:
        return {ConnectionError::barcode_kit_unavailable,
                refused(" due to unsupported barcoding kit ", info.barcode_kits)};
    case ipc_tools::INVALID_INDEX:
        return {ConnectionError::align_index_unavailable,
                refused(" due to unsupported alignment index|options combination ",
                        info.align_ref + "|" + info.minimap_opt_string)};
    case ipc_tools::INVALID_BED:
        return {ConnectionError::bed_file_unavailable,
                refused(", the requested bed file is not currently loaded ", info.bed_file)};
    case ipc_tools::INDEX_NO_SEQ:
        return {ConnectionError::align_index_no_seq,
                refused(" due to full alignment not being supported by alignment index ", info.align_ref)};
    default:
        return {ConnectionError::invalid_response, "Could not register on server (invalid response)."};
    }
}

}  // namespace basecall_service
