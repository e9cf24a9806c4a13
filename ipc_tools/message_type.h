#pragma once
// The vocabulary of the basecall server protocol: the 46 message kinds that
// requests and replies can be, the codes a QUERY request carries, and the maps
// between the schema's sub-types and the kinds.
//
// Everything here is constant data or pure functions: safe from any thread.

#include "ipc_tools/schema_fwd.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ipc_tools {

// Unscoped so that both `QUERY` and `MessageType::QUERY` read naturally at call
// sites inside this namespace. Values are part of the texts and traces that
// name kinds, so they never change.
enum MessageType : std::uint32_t {
    UNSET = 0,             // no valid or recognised content
    INVALID_PROTOCOL = 1,  // a frame of another protocol generation
    BAD_REQUEST = 2,
    CONNECT = 3,
    CONNECTED = 4,
    INVALID_CONFIG = 5,
    INVALID_BARCODE_KIT = 6,
    INVALID_ALIGNER_OPTIONS = 7,
    INVALID_INDEX = 8,
    INVALID_BED = 9,
    INDEX_NO_SEQ = 10,
    DISCONNECT = 11,
    DISCONNECTED = 12,
    TERMINATE = 13,
    SHUTTING_DOWN = 14,
    GET_STATISTICS = 15,
    RETURN_STATISTICS = 16,
    LOAD_CONFIG = 17,
    GET_CONFIGS = 18,
    RETURN_CONFIGS = 19,
    LOAD_INDEX = 20,
    GET_INDICES = 21,
    LOAD_BED = 22,
    PASS_FIRST_RAW_BLOCK = 23,
    NOT_READY = 24,
    PASS_NEXT_RAW_BLOCK = 25,
    PASS_READ_BATCH = 26,
    CLIENT_NOT_RECOGNISED = 27,
    RAW_BLOCK_ACCEPTED = 28,
    BATCH_ACCEPTED = 29,
    GET_FIRST_CALLED_BLOCK = 30,
    RETURN_FIRST_CALLED_BLOCK = 31,
    NONE_PENDING = 32,
    GET_NEXT_CALLED_BLOCK = 33,
    RETURN_NEXT_CALLED_BLOCK = 34,
    RETURN_COMPLETED_BATCH = 35,
    GET_BARCODE_KITS = 36,
    GET_LAMP_KITS = 37,
    HEARTBEAT_PING = 38,
    HEARTBEAT_ECHO = 39,
    QUERY = 40,
    RESPONSE = 41,
    LOADING = 42,
    SUCCESS = 43,
    REQUEST_FAILED = 44,
    NO_MORE_DATA = 45,
};

// Number of message kinds; every value at or above it is not a kind.
inline constexpr std::uint32_t MESSAGE_TYPE_COUNT = 46;

// What a QUERY request asks for, carried in the request's `value`.
enum class QueryCode : std::uint32_t {
    undefined = 0,       // never sent
    internal_state = 1,  // the server's internal state, answered as RESPONSE text
    minimap_help = 2,    // the aligner's help text and version, answered as RESPONSE text
    unsupported = 3,     // any code above 2 read out of a QUERY message
};

// The kind's name ("UNSET", "CONNECT", ...); "<unknown>" for any other value.
std::string message_type_as_string(MessageType type);

// Forward maps, indexed by the sub-type held in the member table.
extern const std::array<MessageType, 16> SIMPLE_REQUEST_KINDS;
extern const std::array<MessageType, 20> SIMPLE_REPLY_KINDS;
extern const std::array<MessageType, 4> READ_BLOCK_KINDS;
extern const std::array<MessageType, 2> READ_BATCH_KINDS;

// Where a simple kind lives in the schema: the union member (SimpleRequestData
// or SimpleReplyData) and the sub-type number within it.
struct SimpleContent {
    tavik_ipc::Content member;
    std::uint32_t sub_type;
};

// The reverse map for the 36 simple kinds; empty for every other value.
std::optional<SimpleContent> simple_content_of(MessageType type);

}  // namespace ipc_tools
