#pragma once
// Verification of received frames: the standard FlatBuffers verification of a
// MessageData root with identifier "0016", plus the union checks the generated
// verifiers leave out (they accept union types they do not know).
//
// Pure functions over caller-owned bytes: safe from any thread.

#include "ipc_tools/schema_fwd.h"

#include <cstddef>
#include <cstdint>

namespace ipc_tools {

// The four identifier bytes at offset 4 of every frame of this protocol.
inline constexpr char FRAME_IDENTIFIER[] = "0016";

// Frames this short cannot hold an offset and an identifier.
inline constexpr std::size_t MIN_FRAME_SIZE = 8;

// True when the frame is long enough and carries FRAME_IDENTIFIER at bytes 4 to 7.
bool has_frame_identifier(const std::uint8_t* data, std::size_t size);

// Verifies the whole frame and returns its root table, or nullptr when any
// part of it is invalid. `data` must stay alive and unchanged while the
// returned pointer is used; it should be 16-byte aligned so that reading the
// verified scalars is well defined.
const tavik_ipc::MessageData* verify_frame(const std::uint8_t* data, std::size_t size);

}  // namespace ipc_tools
