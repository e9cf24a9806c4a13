/*
 * Checks one request frame in stages (length, file identifier, FlatBuffers verification, exact
 * protocol version) and stops at the first failure with an error text, leaving the kind
 * "UNREADABLE". A frame that passes is classified by its content union into a kind name, with
 * value, text, read tag and block index copied out and the block or batch pointer left pointing
 * into the frame. Enum values beyond the schema still yield a numbered kind such as
 * "UNKNOWN_REQUEST_7", so the frame is classified rather than refused.
 */
#include "standin_server/request_parsing.h"

#include <flatbuffers/flatbuffers.h>

namespace standin_server {

namespace {

using namespace tavik_ipc;

// The 4-byte root offset plus the 4-byte file identifier; the identifier check and the error text
// read bytes 4 to 7, so shorter frames are refused before either.
constexpr std::size_t HEADER_BYTES = 8;
// Limits handed to the Verifier: it fails a frame whose tables nest deeper than 64 or number more
// than one million.
constexpr unsigned MAX_DEPTH = 64;
constexpr unsigned MAX_TABLES = 1000000;
const char* const UNREADABLE = "UNREADABLE";
constexpr uint32_t PROTOCOL_MAJOR = 16;
constexpr uint32_t PROTOCOL_MINOR = 0;
constexpr uint32_t PROTOCOL_PATCH = 0;

std::string block_kind(const ReadBlockData* block) {
    const auto type = static_cast<uint32_t>(block->type());
    // Values beyond the schema's last enum have no name, so they get a numbered kind such as
    // "UNKNOWN_READ_BLOCK_9" instead of a name lookup out of range.
    if (type <= static_cast<uint32_t>(ReadBlockType_MAX)) {
        return EnumNameReadBlockType(static_cast<ReadBlockType>(type));
    }
    return "UNKNOWN_READ_BLOCK_" + std::to_string(type);
}

}  // namespace

ParsedRequest parse_request(const uint8_t* data, std::size_t size) {
    ParsedRequest parsed;
    IncomingRequest& request = parsed.request;
    request.kind = UNREADABLE;
    if (data == nullptr || size < HEADER_BYTES) {
        parsed.error = "Request frame too short: " + std::to_string(size) + " bytes";
        return parsed;
    }
    if (!flatbuffers::BufferHasIdentifier(data, MessageDataIdentifier())) {
        // Size is at least 8 here, so these four identifier bytes lie inside the frame.
        parsed.error = "Request frame of another protocol (identifier " +
                       std::string(reinterpret_cast<const char*>(data) + 4, 4) + ")";
        return parsed;
    }
    flatbuffers::Verifier verifier(data, size, MAX_DEPTH, MAX_TABLES);
    if (!VerifyMessageDataBuffer(verifier)) {
        parsed.error = "Request frame fails verification";
        return parsed;
    }
    const MessageData* root = GetMessageData(data);
    // Every request states the protocol it speaks; a server refuses any other.
    const ProtocolVersion* version = root->version();
    if (version == nullptr) {
        parsed.error = "Request carries no protocol version";
        return parsed;
    }
    // All three parts must match exactly: a 16.0.1 request is refused just as a 15.0.0 one is.
    if (version->major() != PROTOCOL_MAJOR || version->minor() != PROTOCOL_MINOR ||
        version->patch() != PROTOCOL_PATCH) {
        parsed.error = "Request of protocol version " + std::to_string(version->major()) + "." +
                       std::to_string(version->minor()) + "." + std::to_string(version->patch()) +
                       "; this server speaks " + std::to_string(PROTOCOL_MAJOR) + "." +
                       std::to_string(PROTOCOL_MINOR) + "." + std::to_string(PROTOCOL_PATCH);
        return parsed;
    }
    if (root->connection_id() != nullptr) {
        request.connection_id = root->connection_id()->str();
    }
    switch (root->content_type()) {
        case Content_SimpleRequestData: {
            const SimpleRequestData* simple = root->content_as_SimpleRequestData();
            // The content type can name a table that is absent; content_as_ then gives null and
            // the case falls through to the "carries no request" error below.
            if (simple == nullptr) {
                break;
            }
            const auto type = static_cast<uint32_t>(simple->type());
            request.kind = type <= static_cast<uint32_t>(SimpleRequestType_MAX)
                               ? EnumNameSimpleRequestType(static_cast<SimpleRequestType>(type))
                               : "UNKNOWN_REQUEST_" + std::to_string(type);
            request.value = simple->value();
            if (simple->text() != nullptr) {
                request.text = simple->text()->str();
            }
            return parsed;
        }
        case Content_ReadBlockData: {
            request.block = root->content_as_ReadBlockData();
            if (request.block == nullptr) {
                break;
            }
            request.kind = block_kind(request.block);
            request.read_tag = request.block->read_tag();
            request.block_index = request.block->block_index();
            return parsed;
        }
        case Content_ReadBatchData: {
            request.batch = root->content_as_ReadBatchData();
            if (request.batch == nullptr) {
                break;
            }
            const auto type = static_cast<uint32_t>(request.batch->type());
            // Only PASS_READ_BATCH has a name; every other batch type value gets a numbered kind.
            request.kind = type == ReadBatchType_PASS_READ_BATCH ? "PASS_READ_BATCH"
                                                                 : "UNKNOWN_READ_BATCH_" + std::to_string(type);
            const auto* blocks = request.batch->blocks();
            // The value is the read count; an absent or empty block list gives 0 and leaves
            // read_tag at 0.
            request.value = blocks == nullptr ? 0 : blocks->size();
            if (blocks != nullptr && blocks->size() > 0) {
                request.read_tag = blocks->Get(0)->read_tag();
            }
            return parsed;
        }
        default:
            break;
    }
    parsed.error = "Request frame carries no request (content type " +
                   std::to_string(static_cast<unsigned>(root->content_type())) + ")";
    return parsed;
}

}  // namespace standin_server
