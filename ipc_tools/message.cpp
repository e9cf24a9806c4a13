/*
 * Wraps one ZeroMQ frame that holds a verified FlatBuffers MessageData and tags it with a
 * MessageType. Frames come from three paths: a simple request or reply built here, a caller's
 * finished builder, or a received frame; the first two go through adopt, which hands the builder's
 * memory to the frame without copying. Every read goes through get_message_data, which verifies
 * the frame each time and, when its bytes are not 16-byte aligned, reads a copy cached in
 * m_aligned_copy. transfer_to_zmq gives the frame away and clears the kind and the cache along
 * with it.
 */
#include "ipc_tools/message.h"

#include "ipc_tools/frame_verification.h"
#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

#include <zmq.hpp>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace ipc_tools {

namespace {

constexpr char INVALID_MESSAGE_DATA[] = "Invalid MessageData in Message.";
constexpr char INVALID_SIMPLE_TYPE[] = "Invalid MessageType for simple message constructor.";

// Simple messages are small; start from a buffer that fits nearly all of them.
constexpr std::size_t SIMPLE_BUILDER_INITIAL_SIZE = 256;
constexpr std::size_t BUILDER_MIN_ALIGNMENT = 8;
// A frame whose first byte is not on a 16-byte boundary is read from m_aligned_copy; see
// aligned_frame_bytes.
constexpr std::uintptr_t FRAME_ALIGNMENT = 16;

template <std::size_t N>
MessageType lookup(const std::array<MessageType, N>& kinds, std::uint32_t sub_type) {
    // Sub-types the table does not cover map to UNSET; e.g. sub-type 25 against a 20-entry table
    // gives UNSET rather than reading past the end.
    return sub_type < N ? kinds[sub_type] : UNSET;
}

}  // namespace

Message::Message() = default;

Message::Message(MessageType type, const std::string& connection_id, std::uint32_t value,
                 const std::string& text) {
    // nullptr and false select the builder's default allocator, which the builder does not own;
    // adopt later frees the buffer through that same allocator.
    flatbuffers::FlatBufferBuilder builder(SIMPLE_BUILDER_INITIAL_SIZE, nullptr, false,
                                           BUILDER_MIN_ALIGNMENT);
    // Strings are sent up to their first NUL, as C strings.
    flatbuffers::Offset<flatbuffers::String> text_offset;
    // For example, "ab\0c" is sent as "ab", while "\0x" leaves the text field out entirely.
    if (!text.empty() && text.front() != '\0') {
        text_offset = builder.CreateString(text.c_str());
    }
    // Only simple kinds have a member and sub-type; any other kind throws here, before any table
    // is started.
    const auto content = simple_content_of(type);
    if (!content) {
        throw std::runtime_error(INVALID_SIMPLE_TYPE);
    }
    const auto table =
        content->member == tavik_ipc::Content_SimpleRequestData
            ? tavik_ipc::CreateSimpleRequestData(
                  builder, static_cast<tavik_ipc::SimpleRequestType>(content->sub_type), value,
                  text_offset)
                  .Union()
            : tavik_ipc::CreateSimpleReplyData(
                  builder, static_cast<tavik_ipc::SimpleReplyType>(content->sub_type), value,
                  text_offset)
                  .Union();
    // FlatBuffers cannot create a string while a table is open, so each string is made before the
    // table that points at it. An empty id leaves the offset null, and the field is then omitted.
    flatbuffers::Offset<flatbuffers::String> id_offset;
    if (!connection_id.empty()) {
        id_offset = builder.CreateString(connection_id);
    }
    const auto root = tavik_ipc::CreateMessageData(builder, &current_version(), id_offset,
                                                   content->member, table);
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    // The message is classified from the builder's own output; that output is not verified.
    adopt(builder);
}

Message::Message(flatbuffers::FlatBufferBuilder& builder) { adopt(builder); }

Message::Message(zmq::message_t&& frame) {
    const auto* bytes = static_cast<const std::uint8_t*>(frame.data());
    // Returning early leaves the rvalue frame unmoved, so the caller still holds its bytes.
    if (bytes == nullptr || frame.size() < MIN_FRAME_SIZE) {
        return;  // UNSET; the frame stays with the caller
    }
    if (!has_frame_identifier(bytes, frame.size())) {
        m_type = INVALID_PROTOCOL;
        return;
    }
    // If verification throws on the next line, m_frame is destroyed along with the half-built
    // message, and the frame is gone.
    m_frame = std::make_unique<zmq::message_t>(std::move(frame));
    m_type = check_message_type(get_message_data());
}

Message::Message(Message&& other) noexcept
    : m_type(std::exchange(other.m_type, UNSET)),
      m_frame(std::move(other.m_frame)),
      m_aligned_copy(std::move(other.m_aligned_copy)) {
    // The moved-from vector's state is only valid, not known, so it is cleared to leave `other`
    // with no stale copy.
    other.m_aligned_copy.clear();
}

Message& Message::operator=(Message&& other) noexcept {
    // Swapping keeps each cache with its own frame; the old contents leave with `other`.
    std::swap(m_type, other.m_type);
    std::swap(m_frame, other.m_frame);
    std::swap(m_aligned_copy, other.m_aligned_copy);
    return *this;
}

Message::~Message() = default;

void Message::adopt(flatbuffers::FlatBufferBuilder& builder) {
    // The detached buffer keeps the builder's allocator (owned or not) so that
    // ZeroMQ can return the memory the way it was taken.
    auto detached = std::make_unique<flatbuffers::DetachedBuffer>(builder.Release());
    auto* data = detached->data();
    const auto size = detached->size();
    try {
        // If this throws, `detached` still owns the buffer and frees it on return.
        m_frame = std::make_unique<zmq::message_t>(data, size, &Message::free_builder_buffer,
                                                   detached.get());
    } catch (const zmq::error_t&) {
        return;  // empty and UNSET; `detached` frees the buffer
    }
    // Releasing only after success means exactly one owner exists at every point.
    detached.release();  // now owned by the frame, freed by free_builder_buffer
    m_type = check_message_type(flatbuffers::GetRoot<tavik_ipc::MessageData>(data));
}

void Message::free_builder_buffer(void* /*data*/, void* hint) {
    // Taking ownership frees the DetachedBuffer, and with it the memory, when `owned` goes out of
    // scope.
    std::unique_ptr<flatbuffers::DetachedBuffer> owned(static_cast<flatbuffers::DetachedBuffer*>(hint));
}

Message Message::copy() const {
    Message result;
    result.m_type = m_type;
    if (m_frame && m_frame->size() > 0) {
        // This constructor copies the bytes, so the two messages share nothing; the alignment
        // cache is rebuilt on demand.
        result.m_frame = std::make_unique<zmq::message_t>(m_frame->data(), m_frame->size());
    }
    return result;
}

void Message::transfer_to_zmq(zmq::message_t& out) {
    if (!m_frame) {
        out.rebuild();
        return;
    }
    // If move throws, the reset below never runs, and this message keeps its frame and kind.
    out.move(*m_frame);
    m_frame.reset();
    m_type = UNSET;
    m_aligned_copy.clear();
}

const std::uint8_t* Message::aligned_frame_bytes() const {
    const auto* bytes = static_cast<const std::uint8_t*>(m_frame->data());
    // For example, data at an address ending in 0x08 gives a remainder of 8 and is read from the
    // copy instead.
    if (reinterpret_cast<std::uintptr_t>(bytes) % FRAME_ALIGNMENT == 0) {
        return bytes;
    }
    // Verification checks alignment, and reading scalars in place needs it.
    if (m_aligned_copy.empty() && m_frame->size() > 0) {
        // Rounds up to whole chunks: 33 bytes need (33 + 15) / 16 = 3 chunks, which is 48 bytes.
        m_aligned_copy.resize((m_frame->size() + sizeof(AlignedChunk) - 1) / sizeof(AlignedChunk));
        std::memcpy(m_aligned_copy.data(), bytes, m_frame->size());
    }
    return reinterpret_cast<const std::uint8_t*>(m_aligned_copy.data());
}

const tavik_ipc::MessageData* Message::get_message_data() const {
    if (!m_frame) {
        throw std::runtime_error(INVALID_MESSAGE_DATA);
    }
    // A null return from verify_frame means the bytes failed verification.
    const auto* root = verify_frame(aligned_frame_bytes(), m_frame->size());
    if (root == nullptr) {
        throw std::runtime_error(INVALID_MESSAGE_DATA);
    }
    return root;
}

tavik_ipc::ProtocolVersion Message::get_protocol_version() const {
    // Returns early for messages that could never verify, so they yield {0,0,0} instead of
    // throwing.
    if (!m_frame || m_type == UNSET || m_type == INVALID_PROTOCOL) {
        return tavik_ipc::ProtocolVersion(0, 0, 0);
    }
    const auto* version = get_message_data()->version();
    return version ? *version : tavik_ipc::ProtocolVersion(0, 0, 0);
}

// ConfigData and ServerStats each carry only one kind, so they need no sub-type lookup.
MessageType Message::check_message_type(const tavik_ipc::MessageData* root) {
    if (root == nullptr) {
        return UNSET;
    }
    switch (root->content_type()) {
    case tavik_ipc::Content_SimpleRequestData:
        return simple_request_type(root->content_as_SimpleRequestData());
    case tavik_ipc::Content_SimpleReplyData:
        return simple_reply_type(root->content_as_SimpleReplyData());
    case tavik_ipc::Content_ReadBlockData:
        return read_block_type(root->content_as_ReadBlockData());
    case tavik_ipc::Content_ReadBatchData:
        return read_batch_type(root->content_as_ReadBatchData());
    case tavik_ipc::Content_ConfigData:
        return RETURN_CONFIGS;
    case tavik_ipc::Content_ServerStats:
        return RETURN_STATISTICS;
    default:
        return UNSET;
    }
}

MessageType Message::simple_request_type(const tavik_ipc::SimpleRequestData* request) {
    return request ? lookup(SIMPLE_REQUEST_KINDS, static_cast<std::uint32_t>(request->type())) : UNSET;
}

MessageType Message::simple_reply_type(const tavik_ipc::SimpleReplyData* reply) {
    return reply ? lookup(SIMPLE_REPLY_KINDS, static_cast<std::uint32_t>(reply->type())) : UNSET;
}

MessageType Message::read_block_type(const tavik_ipc::ReadBlockData* block) {
    return block ? lookup(READ_BLOCK_KINDS, static_cast<std::uint32_t>(block->type())) : UNSET;
}

MessageType Message::read_batch_type(const tavik_ipc::ReadBatchData* batch) {
    return batch ? lookup(READ_BATCH_KINDS, static_cast<std::uint32_t>(batch->type())) : UNSET;
}

// get_message_data throws for an empty message; content_as_SimpleReplyData is null for any other
// member.
std::string simple_reply_text(const Message& reply) {
    const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
    return simple == nullptr || simple->text() == nullptr ? std::string() : simple->text()->str();
}

}  // namespace ipc_tools
