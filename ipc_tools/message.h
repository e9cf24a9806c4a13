#pragma once
// ipc_tools::Message: owner of one ZeroMQ frame holding one FlatBuffers
// message of the basecall server protocol (root tavik_ipc::MessageData,
// identifier "0016"). It classifies the frame into a MessageType, verifies it
// before it is read, builds the simple requests and replies, and hands its frame
// to ZeroMQ without copying.
//
// A message has no lock and belongs to one thread at a time; hand it over by
// move. Even the const reader get_message_data() fills a cache, so a message
// must not be read from two threads at once.

#include "ipc_tools/message_type.h"
#include "ipc_tools/schema_fwd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zmq {
class message_t;
}  // namespace zmq

namespace ipc_tools {

class Message {
public:
    // Empty, kind UNSET.
    Message();

    // Builds a simple request or reply of the given kind. `connection_id` is left
    // out when empty; `text` is sent up to its first NUL character and left out
    // when that leaves nothing. Throws std::runtime_error for a kind that is not
    // carried by a simple request or reply table.
    Message(MessageType type, const std::string& connection_id, std::uint32_t value,
            const std::string& text);

    // Adopts the finished buffer of `builder` without copying; the builder is left
    // empty. The caller must have finished it with a MessageData root and the
    // identifier "0016". If no frame can be made the message stays empty (UNSET).
    explicit Message(flatbuffers::FlatBufferBuilder& builder);

    // Wraps a received frame. A frame of 7 bytes or fewer gives an empty UNSET
    // message and one of another identifier an empty INVALID_PROTOCOL message; in
    // both cases the frame stays with the caller. Otherwise the frame is taken
    // and verified: failure throws std::runtime_error "Invalid MessageData in Message.".
    explicit Message(zmq::message_t&& frame);

    Message(Message&& other) noexcept;
    // Exchanges the complete contents of the two messages.
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    // A deep copy with the same kind; a message without bytes copies to one
    // without a frame. Throws zmq::error_t when no frame can be made.
    Message copy() const;

    bool empty() const { return m_frame == nullptr; }
    MessageType get_type() const { return m_type; }

    // Moves the frame into `out` for sending; this message becomes empty (UNSET).
    // Without a frame, `out` becomes a frame of 0 bytes. A ZeroMQ failure throws
    // zmq::error_t and leaves this message as it was.
    void transfer_to_zmq(zmq::message_t& out);

    // Verifies the frame (every call) and returns its root table, valid while the
    // message is neither changed nor destroyed. Throws std::runtime_error
    // "Invalid MessageData in Message." when verification fails or the message is
    // empty.
    const tavik_ipc::MessageData* get_message_data() const;

    // The envelope's version; {0, 0, 0} for an empty, UNSET or INVALID_PROTOCOL
    // message and for an envelope without one. Verifies like get_message_data().
    tavik_ipc::ProtocolVersion get_protocol_version() const;

    // Classification of a root table (not verified here) and of its members.
    static MessageType check_message_type(const tavik_ipc::MessageData* root);
    static MessageType simple_request_type(const tavik_ipc::SimpleRequestData* request);
    static MessageType simple_reply_type(const tavik_ipc::SimpleReplyData* reply);
    static MessageType read_block_type(const tavik_ipc::ReadBlockData* block);
    static MessageType read_batch_type(const tavik_ipc::ReadBatchData* batch);

    // Release function handed to ZeroMQ for adopted builder buffers; may run on a
    // ZeroMQ background thread and touches only the detached buffer it is given.
    static void free_builder_buffer(void* data, void* hint);

private:
    // 16-byte units, so that the aligned copy starts on a 16-byte boundary. Left uninitialised
    // when made: the frame's bytes are copied over them at once, and zeroing a large reply
    // first would touch every byte twice.
    struct alignas(16) AlignedChunk {
        AlignedChunk() {}  // NOLINT: deliberately not "= default", which would zero the bytes
        std::uint8_t bytes[16];
    };

    void adopt(flatbuffers::FlatBufferBuilder& builder);
    const std::uint8_t* aligned_frame_bytes() const;

    MessageType m_type = UNSET;
    std::unique_ptr<zmq::message_t> m_frame;
    mutable std::vector<AlignedChunk> m_aligned_copy;
};

/// The text a simple reply carries (a server's reason for BAD_REQUEST or REQUEST_FAILED, say);
/// empty when the reply is not a simple one or carries no text. REQUIRES: a verified message.
std::string simple_reply_text(const Message& reply);

}  // namespace ipc_tools
