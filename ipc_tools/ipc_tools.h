#pragma once
// Protocol version of this system and the QUERY request helpers.
//
// All functions are safe from any thread; the version constant is made once,
// safely against concurrent first use.

#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"
#include "ipc_tools/schema_fwd.h"

#include <string>

namespace ipc_tools {

// The protocol version every envelope of this system carries: 16.0.0.
const tavik_ipc::ProtocolVersion& current_version();

// "16.0.0".
std::string current_version_as_string();

// A QUERY request carrying `code` as its value and no text.
// Contract: `code` is not QueryCode::undefined.
Message create_query_request(QueryCode code, const std::string& connection_id);

// The code of a QUERY request: undefined when it carries no value, unsupported
// above the known codes. Contract: `message` is of kind QUERY. Throws
// std::runtime_error when the message does not verify.
QueryCode get_query_code(const Message& message);

}  // namespace ipc_tools
