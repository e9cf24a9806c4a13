/*
 * Supplies the protocol version constant and builds and reads QUERY requests, whose query code
 * travels as the request's integer value.
 */
#include "ipc_tools/ipc_tools.h"

#include "common/contract.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace ipc_tools {

const tavik_ipc::ProtocolVersion& current_version() {
    // A function-local static is built once, on the first call, even when threads race to make
    // that call.
    static const tavik_ipc::ProtocolVersion version(16, 0, 0);
    return version;
}

std::string current_version_as_string() {
    const auto& version = current_version();
    return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
           std::to_string(version.patch());
}

Message create_query_request(QueryCode query_code, const std::string& connection_id) {
    TAVIK_EXPECTS(query_code != QueryCode::undefined,
                  "The query code for a QUERY request message may not be undefined");
    return Message(QUERY, connection_id, static_cast<std::uint32_t>(query_code), std::string());
}

QueryCode get_query_code(const Message& message) {
    TAVIK_EXPECTS(message.get_type() == QUERY, "Can only extract query code from a QUERY message");
    const auto* request = message.get_message_data()->content_as_SimpleRequestData();
    // A message without SimpleRequestData content reads as value 0; values past
    // QueryCode::unsupported are clamped to it rather than cast to an unnamed enumerator.
    const std::uint32_t value = request ? request->value() : 0;
    return value > static_cast<std::uint32_t>(QueryCode::unsupported) ? QueryCode::unsupported
                                                                     : static_cast<QueryCode>(value);
}

}  // namespace ipc_tools
