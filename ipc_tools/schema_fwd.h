#pragma once
// Declarations of the message schema's types that the transport's headers name. Code that builds
// or reads a message includes the generated "ipc_tools/schema/tavik_ipc_generated.h" itself;
// everything else is spared compiling it.

#include <cstdint>

namespace flatbuffers {
class FlatBufferBuilder;
}  // namespace flatbuffers

namespace tavik_ipc {
struct ProtocolVersion;
struct MessageData;
struct SimpleRequestData;
struct SimpleReplyData;
struct ReadBlockData;
struct ReadBatchData;
// Same underlying type as the generated definition, which the compiler checks wherever both meet.
enum Content : std::uint8_t;
}  // namespace tavik_ipc
