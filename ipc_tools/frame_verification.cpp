/*
 * Checks received frames in two passes. The generated FlatBuffers verifier bounds every offset.
 * Then unions_known rejects union type tags above the schema's maximum, both for the root content
 * and for the trace of each read block, whether sent alone or inside a batch.
 */
#include "ipc_tools/frame_verification.h"

#include "ipc_tools/schema/tavik_ipc_generated.h"

#include <cstring>

namespace ipc_tools {

namespace {

// Limit the verifier's work on deeply nested or table-heavy frames; a frame beyond either limit
// fails verification.
constexpr flatbuffers::uoffset_t MAX_DEPTH = 64;
constexpr flatbuffers::uoffset_t MAX_TABLES = 1000000;

bool trace_type_known(const tavik_ipc::ReadBlockData* block) {
    const auto* called = block ? block->called_block() : nullptr;
    // A block without called data has no trace union to check, so it counts as known.
    return called == nullptr || called->trace_type() <= tavik_ipc::TraceData_MAX;
}

// Called only after the generated verifier passed, so every table read here is
// known to lie inside the buffer.
bool unions_known(const tavik_ipc::MessageData& root) {
    const auto content_type = root.content_type();
    if (content_type > tavik_ipc::Content_MAX) {
        return false;
    }
    if (content_type == tavik_ipc::Content_ReadBlockData) {
        return trace_type_known(root.content_as_ReadBlockData());
    }
    if (content_type == tavik_ipc::Content_ReadBatchData) {
        const auto* batch = root.content_as_ReadBatchData();
        const auto* blocks = batch ? batch->blocks() : nullptr;
        if (blocks) {
            for (const auto* block : *blocks) {
                if (!trace_type_known(block)) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool has_frame_identifier(const std::uint8_t* data, std::size_t size) {
    // The identifier follows the 4-byte root offset, so an 8-byte frame is the shortest that holds
    // both.
    return data != nullptr && size >= MIN_FRAME_SIZE &&
           std::memcmp(data + sizeof(flatbuffers::uoffset_t), FRAME_IDENTIFIER,
                       flatbuffers::kFileIdentifierLength) == 0;
}

const tavik_ipc::MessageData* verify_frame(const std::uint8_t* data, std::size_t size) {
    // The verifier only asserts on oversized buffers; refuse them here instead.
    if (data == nullptr || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
        return nullptr;
    }
    flatbuffers::Verifier::Options options;
    options.max_depth = MAX_DEPTH;
    options.max_tables = MAX_TABLES;
    // Alignment checking matches the header's requirement that the verified scalars be read from
    // aligned storage.
    options.check_alignment = true;
    flatbuffers::Verifier verifier(data, size, options);
    if (!verifier.VerifyBuffer<tavik_ipc::MessageData>(FRAME_IDENTIFIER)) {
        return nullptr;
    }
    const auto* root = flatbuffers::GetRoot<tavik_ipc::MessageData>(data);
    return unions_known(*root) ? root : nullptr;
}

}  // namespace ipc_tools
