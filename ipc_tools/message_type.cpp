/*
 * Holds the tables and switches that translate between MessageType and the schema's union members
 * and sub-type numbers. The four arrays map a member's sub-type number to a kind and are read by
 * position in Message's classifiers; simple_content_of goes the other way for the 36 simple kinds,
 * and the Message constructor uses it to build a request or reply. A built message only classifies
 * back to its own kind when each array position and its case in simple_content_of name the same
 * sub-type, so the two must be changed together. message_type_as_string gives each kind's name for
 * logs and error texts.
 */
#include "ipc_tools/message_type.h"

#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace ipc_tools {

// Position i holds the kind for request sub-type number i; e.g. sub-type 4 gives LOAD_CONFIG and
// sub-type 15 gives NO_MORE_DATA.
const std::array<MessageType, 16> SIMPLE_REQUEST_KINDS = {
    CONNECT,           DISCONNECT,    TERMINATE,  GET_STATISTICS,
    LOAD_CONFIG,       GET_CONFIGS,   GET_FIRST_CALLED_BLOCK, GET_NEXT_CALLED_BLOCK,
    LOAD_INDEX,        GET_INDICES,   LOAD_BED,   GET_BARCODE_KITS,
    GET_LAMP_KITS,     HEARTBEAT_PING, QUERY,     NO_MORE_DATA,
};

// Indexed by reply sub-type number; any number of 20 or more is classified as UNSET by lookup.
const std::array<MessageType, 20> SIMPLE_REPLY_KINDS = {
    CONNECTED,     DISCONNECTED,  SHUTTING_DOWN,  INVALID_CONFIG,        INVALID_BARCODE_KIT,
    CLIENT_NOT_RECOGNISED, RAW_BLOCK_ACCEPTED, BATCH_ACCEPTED, NOT_READY, NONE_PENDING,
    BAD_REQUEST,   INVALID_INDEX, INVALID_BED,    INDEX_NO_SEQ,          HEARTBEAT_ECHO,
    RESPONSE,      LOADING,       SUCCESS,        REQUEST_FAILED,        INVALID_ALIGNER_OPTIONS,
};

// Four kinds share the ReadBlockData member and differ only in its sub-type.
const std::array<MessageType, 4> READ_BLOCK_KINDS = {
    PASS_FIRST_RAW_BLOCK, PASS_NEXT_RAW_BLOCK, RETURN_FIRST_CALLED_BLOCK, RETURN_NEXT_CALLED_BLOCK,
};

// Sub-type 0 gives PASS_READ_BATCH and sub-type 1 gives RETURN_COMPLETED_BATCH.
const std::array<MessageType, 2> READ_BATCH_KINDS = {
    PASS_READ_BATCH, RETURN_COMPLETED_BATCH,
};

// Having no default case lets the compiler warn about any enumerator left out of the switch.
std::string message_type_as_string(MessageType type) {
    switch (type) {
    case UNSET: return "UNSET";
    case INVALID_PROTOCOL: return "INVALID_PROTOCOL";
    case BAD_REQUEST: return "BAD_REQUEST";
    case CONNECT: return "CONNECT";
    case CONNECTED: return "CONNECTED";
    case INVALID_CONFIG: return "INVALID_CONFIG";
    case INVALID_BARCODE_KIT: return "INVALID_BARCODE_KIT";
    case INVALID_ALIGNER_OPTIONS: return "INVALID_ALIGNER_OPTIONS";
    case INVALID_INDEX: return "INVALID_INDEX";
    case INVALID_BED: return "INVALID_BED";
    case INDEX_NO_SEQ: return "INDEX_NO_SEQ";
    case DISCONNECT: return "DISCONNECT";
    case DISCONNECTED: return "DISCONNECTED";
    case TERMINATE: return "TERMINATE";
    case SHUTTING_DOWN: return "SHUTTING_DOWN";
    case GET_STATISTICS: return "GET_STATISTICS";
    case RETURN_STATISTICS: return "RETURN_STATISTICS";
    case LOAD_CONFIG: return "LOAD_CONFIG";
    case GET_CONFIGS: return "GET_CONFIGS";
    case RETURN_CONFIGS: return "RETURN_CONFIGS";
    case LOAD_INDEX: return "LOAD_INDEX";
    case GET_INDICES: return "GET_INDICES";
    case LOAD_BED: return "LOAD_BED";
    case PASS_FIRST_RAW_BLOCK: return "PASS_FIRST_RAW_BLOCK";
    case NOT_READY: return "NOT_READY";
    case PASS_NEXT_RAW_BLOCK: return "PASS_NEXT_RAW_BLOCK";
    case PASS_READ_BATCH: return "PASS_READ_BATCH";
    case CLIENT_NOT_RECOGNISED: return "CLIENT_NOT_RECOGNISED";
    case RAW_BLOCK_ACCEPTED: return "RAW_BLOCK_ACCEPTED";
    case BATCH_ACCEPTED: return "BATCH_ACCEPTED";
    case GET_FIRST_CALLED_BLOCK: return "GET_FIRST_CALLED_BLOCK";
    case RETURN_FIRST_CALLED_BLOCK: return "RETURN_FIRST_CALLED_BLOCK";
    case NONE_PENDING: return "NONE_PENDING";
    case GET_NEXT_CALLED_BLOCK: return "GET_NEXT_CALLED_BLOCK";
    case RETURN_NEXT_CALLED_BLOCK: return "RETURN_NEXT_CALLED_BLOCK";
    case RETURN_COMPLETED_BATCH: return "RETURN_COMPLETED_BATCH";
    case GET_BARCODE_KITS: return "GET_BARCODE_KITS";
    case GET_LAMP_KITS: return "GET_LAMP_KITS";
    case HEARTBEAT_PING: return "HEARTBEAT_PING";
    case HEARTBEAT_ECHO: return "HEARTBEAT_ECHO";
    case QUERY: return "QUERY";
    case RESPONSE: return "RESPONSE";
    case LOADING: return "LOADING";
    case SUCCESS: return "SUCCESS";
    case REQUEST_FAILED: return "REQUEST_FAILED";
    case NO_MORE_DATA: return "NO_MORE_DATA";
    }
    // Reached only for values outside the enumerators, e.g. static_cast<MessageType>(46).
    return "<unknown>";
}

std::optional<SimpleContent> simple_content_of(MessageType type) {
    // The two lambdas pair a union member with a sub-type widened to uint32_t, the form Message
    // casts back when it creates the table.
    const auto request = [](tavik_ipc::SimpleRequestType sub) {
        return SimpleContent{tavik_ipc::Content_SimpleRequestData, static_cast<std::uint32_t>(sub)};
    };
    const auto reply = [](tavik_ipc::SimpleReplyType sub) {
        return SimpleContent{tavik_ipc::Content_SimpleReplyData, static_cast<std::uint32_t>(sub)};
    };
    using namespace tavik_ipc;
    switch (type) {
    case CONNECT: return request(SimpleRequestType_CONNECT);
    case DISCONNECT: return request(SimpleRequestType_DISCONNECT);
    case TERMINATE: return request(SimpleRequestType_TERMINATE);
    case GET_STATISTICS: return request(SimpleRequestType_GET_STATISTICS);
    case LOAD_CONFIG: return request(SimpleRequestType_LOAD_CONFIG);
    case GET_CONFIGS: return request(SimpleRequestType_GET_CONFIGS);
    case GET_FIRST_CALLED_BLOCK: return request(SimpleRequestType_GET_FIRST_CALLED_BLOCK);
    case GET_NEXT_CALLED_BLOCK: return request(SimpleRequestType_GET_NEXT_CALLED_BLOCK);
    case LOAD_INDEX: return request(SimpleRequestType_LOAD_INDEX);
    case GET_INDICES: return request(SimpleRequestType_GET_INDICES);
    case LOAD_BED: return request(SimpleRequestType_LOAD_BED);
    case GET_BARCODE_KITS: return request(SimpleRequestType_GET_BARCODE_KITS);
    case GET_LAMP_KITS: return request(SimpleRequestType_GET_LAMP_KITS);
    case HEARTBEAT_PING: return request(SimpleRequestType_HEARTBEAT_PING);
    case QUERY: return request(SimpleRequestType_QUERY);
    case NO_MORE_DATA: return request(SimpleRequestType_NO_MORE_DATA);

    // Reply kinds map to SimpleReplyData, so the Message constructor builds a SimpleReplyData
    // table for them.
    case CONNECTED: return reply(SimpleReplyType_CONNECTED);
    case DISCONNECTED: return reply(SimpleReplyType_DISCONNECTED);
    case SHUTTING_DOWN: return reply(SimpleReplyType_SHUTTING_DOWN);
    case INVALID_CONFIG: return reply(SimpleReplyType_INVALID_CONFIG);
    case INVALID_BARCODE_KIT: return reply(SimpleReplyType_INVALID_BARCODE_KIT);
    case CLIENT_NOT_RECOGNISED: return reply(SimpleReplyType_CLIENT_NOT_RECOGNISED);
    case RAW_BLOCK_ACCEPTED: return reply(SimpleReplyType_RAW_BLOCK_ACCEPTED);
    case BATCH_ACCEPTED: return reply(SimpleReplyType_BATCH_ACCEPTED);
    case NOT_READY: return reply(SimpleReplyType_NOT_READY);
    case NONE_PENDING: return reply(SimpleReplyType_NONE_PENDING);
    case BAD_REQUEST: return reply(SimpleReplyType_BAD_REQUEST);
    case INVALID_INDEX: return reply(SimpleReplyType_INVALID_INDEX);
    case INVALID_BED: return reply(SimpleReplyType_INVALID_BED);
    case INDEX_NO_SEQ: return reply(SimpleReplyType_INDEX_NO_SEQ);
    case HEARTBEAT_ECHO: return reply(SimpleReplyType_HEARTBEAT_ECHO);
    case RESPONSE: return reply(SimpleReplyType_RESPONSE);
    case LOADING: return reply(SimpleReplyType_LOADING);
    case SUCCESS: return reply(SimpleReplyType_SUCCESS);
    case REQUEST_FAILED: return reply(SimpleReplyType_REQUEST_FAILED);
    case INVALID_ALIGNER_OPTIONS: return reply(SimpleReplyType_INVALID_ALIGNER_OPTIONS);

    // Listing the ten non-simple kinds explicitly, instead of using a default, keeps the switch
    // complete, so any new enumerator draws a compiler warning.
    case UNSET:
    case INVALID_PROTOCOL:
    case RETURN_STATISTICS:
    case RETURN_CONFIGS:
    case PASS_FIRST_RAW_BLOCK:
    case PASS_NEXT_RAW_BLOCK:
    case PASS_READ_BATCH:
    case RETURN_FIRST_CALLED_BLOCK:
    case RETURN_NEXT_CALLED_BLOCK:
    case RETURN_COMPLETED_BATCH:
        break;
    }
    // Non-simple kinds and out-of-range values both end here; the Message constructor turns this
    // empty result into a thrown std::runtime_error.
    return std::nullopt;
}

}  // namespace ipc_tools
