#pragma once
// Helpers shared by the message tests: frames made from bytes, and envelopes
// built with the generated schema code around a given content table.

#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

#include <zmq.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ipc_tools_test {

using Bytes = std::vector<std::uint8_t>;

inline zmq::message_t frame_of(const Bytes& bytes) {
    return zmq::message_t(bytes.data(), bytes.size());
}

inline Bytes bytes_of(const flatbuffers::FlatBufferBuilder& builder) {
    return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

inline Bytes bytes_of(const zmq::message_t& frame) {
    const auto* data = static_cast<const std::uint8_t*>(frame.data());
    return Bytes(data, data + frame.size());
}

// The bytes a message would put on the wire (the message is left empty).
inline Bytes wire_bytes(ipc_tools::Message& message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return bytes_of(frame);
}

// Finishes `builder` with an envelope (version 16.0.0) around the given content.
inline void finish_envelope(flatbuffers::FlatBufferBuilder& builder, std::uint8_t content_type,
                            flatbuffers::Offset<void> content,
                            const std::string& connection_id = std::string()) {
    const auto id = connection_id.empty() ? flatbuffers::Offset<flatbuffers::String>()
                                          : builder.CreateString(connection_id);
    const tavik_ipc::ProtocolVersion version(16, 0, 0);
    const auto root = tavik_ipc::CreateMessageData(
        builder, &version, id, static_cast<tavik_ipc::Content>(content_type), content);
    tavik_ipc::FinishMessageDataBuffer(builder, root);
}

// An envelope whose content is a read block carrying only the given `type`.
inline Bytes block_frame(std::uint32_t type) {
    flatbuffers::FlatBufferBuilder builder;
    tavik_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(static_cast<tavik_ipc::ReadBlockType>(type));
    const auto offset = block.Finish();
    finish_envelope(builder, tavik_ipc::Content_ReadBlockData, offset.Union());
    return bytes_of(builder);
}

// An envelope whose content is a read batch carrying only the given `type`.
inline Bytes batch_frame(std::uint32_t type) {
    flatbuffers::FlatBufferBuilder builder;
    tavik_ipc::ReadBatchDataBuilder batch(builder);
    batch.add_type(static_cast<tavik_ipc::ReadBatchType>(type));
    const auto offset = batch.Finish();
    finish_envelope(builder, tavik_ipc::Content_ReadBatchData, offset.Union());
    return bytes_of(builder);
}

// An envelope whose content is a simple table of the given member with raw fields.
inline Bytes simple_frame(std::uint8_t member, std::uint32_t type, std::uint32_t value,
                          const std::string& text = std::string()) {
    flatbuffers::FlatBufferBuilder builder;
    const auto text_offset = text.empty() ? flatbuffers::Offset<flatbuffers::String>()
                                          : builder.CreateString(text);
    const auto table =
        member == tavik_ipc::Content_SimpleRequestData
            ? tavik_ipc::CreateSimpleRequestData(
                  builder, static_cast<tavik_ipc::SimpleRequestType>(type), value, text_offset)
                  .Union()
            : tavik_ipc::CreateSimpleReplyData(
                  builder, static_cast<tavik_ipc::SimpleReplyType>(type), value, text_offset)
                  .Union();
    finish_envelope(builder, member, table);
    return bytes_of(builder);
}

}  // namespace ipc_tools_test
