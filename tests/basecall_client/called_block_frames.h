/*
 * Turns a BlockSpec into a serialized ipc_tools::Message that a test feeds to the decoder as a
 * received reply: read_block_of nests called_block_of, which nests trace_of, the base-mod table
 * and the alignment tables, and message_with wraps the result in a finished MessageData root.
 * Every string, vector and child table is created before the builder of the table holding it is
 * started, which FlatBuffers requires because nested objects cannot be written while a table is
 * open. An optional left unset gives a null offset, and the parent then skips the add_ call, so
 * the field is absent on the wire rather than empty.
 */
#pragma once
// Hand-made called blocks for the decoding tests: every field of a returned block given
// explicitly (absent when not set), so that a test can state one disagreement exactly. Built on
// the generated FlatBuffers API, independent of the code under test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace decoding_test {

// Every field is always written, strings included even when empty.
struct AlignmentSpec {
    std::string genome;
    int32_t bed_hits = 0;
    std::string sam_record;
    std::string bed_lines;
    int32_t genome_start = 0;
};

struct BlockSpec {
    // The read block.
    bool first = true;  // RETURN_FIRST_CALLED_BLOCK, else RETURN_NEXT_CALLED_BLOCK
    uint32_t read_tag = 0;
    uint32_t sub_tag = 0;
    uint32_t block_index = 0;
    uint32_t num_blocks = 1;
    uint32_t duration = 0;
    std::string strand_id;
    bool with_called_block = true;
    // The called block.
    uint32_t total_moves = 0, block_moves = 0, sequence_length = 0, state_size = 0, model_stride = 0;
    std::string sequence, qstring;
    // Chooses which trace union member trace_of builds; NONE builds none.
    tavik_ipc::TraceData kind = tavik_ipc::TraceData_NONE;
    std::optional<std::vector<uint8_t>> moves, trace;
    uint32_t rle_count = 0;
    std::optional<std::vector<uint8_t>> bases;
    std::optional<std::vector<float>> scale, shape, weight;
    std::optional<std::vector<uint32_t>> index, runlength;
    std::optional<std::vector<float>> state;
    bool with_base_mods = false;
    std::string alphabet;
    std::optional<std::vector<uint8_t>> probs;
    std::vector<AlignmentSpec> alignments;
};

// An unset optional gives a null offset, while a set but empty vector gives a present, empty
// vector.
template <typename T>
flatbuffers::Offset<flatbuffers::Vector<T>> vector_of(flatbuffers::FlatBufferBuilder& builder,
                                                      const std::optional<std::vector<T>>& values) {
    return values ? builder.CreateVector(*values) : flatbuffers::Offset<flatbuffers::Vector<T>>();
}

inline flatbuffers::Offset<void> trace_of(flatbuffers::FlatBufferBuilder& builder, const BlockSpec& spec) {
    using namespace tavik_ipc;
    // FlipFlop and Rle kinds each build their table; any other kind yields no trace.
    if (spec.kind == TraceData_FlipFlopTraceData) {
        const auto moves = vector_of(builder, spec.moves);
        const auto trace = vector_of(builder, spec.trace);
        return CreateFlipFlopTraceData(builder, moves, trace).Union();
    }
    if (spec.kind == TraceData_RleTraceData) {
        const auto bases = vector_of(builder, spec.bases);
        const auto scale = vector_of(builder, spec.scale);
        const auto shape = vector_of(builder, spec.shape);
        const auto weight = vector_of(builder, spec.weight);
        const auto index = vector_of(builder, spec.index);
        const auto runlength = vector_of(builder, spec.runlength);
        return CreateRleTraceData(builder, spec.rle_count, bases, scale, shape, weight, index, runlength).Union();
    }
    return 0;
}

inline flatbuffers::Offset<tavik_ipc::CalledBlockData> called_block_of(flatbuffers::FlatBufferBuilder& builder,
                                                                       const BlockSpec& spec) {
    using namespace tavik_ipc;
    // Always created, so sequence and qstring are present even when empty.
    const auto sequence = builder.CreateString(spec.sequence);
    const auto qstring = builder.CreateString(spec.qstring);
    const auto trace = trace_of(builder, spec);
    flatbuffers::Offset<BaseModData> mods = 0;
    if (spec.with_base_mods) {
        const auto alphabet = builder.CreateString(spec.alphabet);
        mods = CreateBaseModData(builder, alphabet, 0, 0, vector_of(builder, spec.probs));
    }
    const auto state = vector_of(builder, spec.state);
    std::vector<flatbuffers::Offset<AlignmentResults>> tables;
    for (const AlignmentSpec& a : spec.alignments) {
        const auto genome = builder.CreateString(a.genome);
        const auto sam = builder.CreateString(a.sam_record);
        const auto bed = builder.CreateString(a.bed_lines);
        AlignmentResultsBuilder table(builder);
        table.add_genome(genome);
        table.add_genome_start(a.genome_start);
        table.add_sam_record(sam);
        table.add_bed_hits(a.bed_hits);
        table.add_bed_lines(bed);
        tables.push_back(table.Finish());
    }
    // An empty alignment list is omitted rather than sent as an empty vector.
    const auto alignments = tables.empty() ? 0 : builder.CreateVector(tables);
    CalledBlockDataBuilder block(builder);
    block.add_total_moves(spec.total_moves);
    block.add_block_moves(spec.block_moves);
    block.add_sequence_length(spec.sequence_length);
    block.add_state_size(spec.state_size);
    block.add_model_stride(spec.model_stride);
    block.add_sequence(sequence);
    block.add_qstring(qstring);
    // trace_type is always written, so a kind trace_of does not build gives a type with no trace.
    block.add_trace_type(spec.kind);
    if (!trace.IsNull()) {
        block.add_trace(trace);
    }
    if (!mods.IsNull()) {
        block.add_base_mods(mods);
    }
    if (!state.IsNull()) {
        block.add_state_data(state);
    }
    if (!alignments.IsNull()) {
        block.add_alignments(alignments);
    }
    return block.Finish();
}

inline flatbuffers::Offset<tavik_ipc::ReadBlockData> read_block_of(flatbuffers::FlatBufferBuilder& builder,
                                                                   const BlockSpec& spec) {
    using namespace tavik_ipc;
    // The called block and strand id are created before ReadBlockDataBuilder starts;
    // with_called_block false leaves the called block absent.
    const auto called = spec.with_called_block ? called_block_of(builder, spec) : 0;
    const auto strand_id = builder.CreateString(spec.strand_id);
    ReadBlockDataBuilder block(builder);
    block.add_type(spec.first ? ReadBlockType_RETURN_FIRST_CALLED_BLOCK : ReadBlockType_RETURN_NEXT_CALLED_BLOCK);
    block.add_read_tag(spec.read_tag);
    block.add_sub_tag(spec.sub_tag);
    block.add_block_index(spec.block_index);
    block.add_num_blocks(spec.num_blocks);
    block.add_duration(spec.duration);
    block.add_strand_id(strand_id);
    if (!called.IsNull()) {
        block.add_called_block(called);
    }
    return block.Finish();
}

inline ipc_tools::Message message_with(flatbuffers::FlatBufferBuilder& builder, tavik_ipc::Content kind,
                                       flatbuffers::Offset<void> content) {
    const tavik_ipc::ProtocolVersion version{16, 0, 0};
    const auto root = tavik_ipc::CreateMessageData(builder, &version, 0, kind, content);
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    // cppzmq's pointer-and-size message_t constructor copies the bytes, so the message outlives
    // the builder.
    return ipc_tools::Message(zmq::message_t(builder.GetBufferPointer(), builder.GetSize()));
}

// The block as a received reply frame.
inline ipc_tools::Message message_of(const BlockSpec& spec) {
    // 1024 is only the starting capacity; the builder grows as needed.
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto block = read_block_of(builder, spec);
    return message_with(builder, tavik_ipc::Content_ReadBlockData, block.Union());
}

// A completed batch of the first blocks of these reads, as a received reply frame.
inline ipc_tools::Message completed_batch_of(const std::vector<BlockSpec>& specs) {
    // Each read block is finished before the next begins, and the vector of their offsets only
    // after all of them.
    flatbuffers::FlatBufferBuilder builder(4096);
    std::vector<flatbuffers::Offset<tavik_ipc::ReadBlockData>> blocks;
    for (const BlockSpec& spec : specs) {
        blocks.push_back(read_block_of(builder, spec));
    }
    const auto batch = tavik_ipc::CreateReadBatchData(builder, tavik_ipc::ReadBatchType_RETURN_COMPLETED_BATCH,
                                                      builder.CreateVector(blocks));
    return message_with(builder, tavik_ipc::Content_ReadBatchData, batch.Union());
}

}  // namespace decoding_test
