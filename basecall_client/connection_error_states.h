#pragma once
// The error states of the connection protocol's refusals: a file load the server refused, and
// a registration (CONNECT) it refused. Message texts users see are written here only.
//
// Pure functions: safe from any thread.

#include <string>

#include "basecall_client/error_state.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/message_type.h"

namespace basecall_service {

/// A refused load: the code tells which file (LOAD_INDEX answered INVALID_ALIGNER_OPTIONS:
/// invalid_aligner_options, else align_index_unavailable; LOAD_BED: bed_file_unavailable;
/// LOAD_CONFIG: basecall_config_unavailable; any other request: failed); `message` unchanged.
ErrorState create_load_request_error_state(ipc_tools::MessageType request_kind, ipc_tools::MessageType reply_kind,
                                           const std::string& message);

/// A refused CONNECT, by the reply's kind, quoting what was asked for in `info`; a kind that is
/// no refusal the client knows gives invalid_response.
ErrorState create_connect_error_state(ipc_tools::MessageType reply_kind, const ipc_tools::ConnectionInfo& info);

}  // namespace basecall_service
