#pragma once
// The read-block tables a read travels in: the fill rules that turn a read record's raw signal
// and metadata into a tavik_ipc::ReadBlockData table, with its optional scaling-override and
// duplex-pairing sub-tables.
//
// Pure functions over the caller's builder and read: safe from any thread as long as each
// builder and read is used by one thread at a time. None of them changes the read.
//
// Metadata the block needs must be present with exactly the type it is read as; a missing or
// mistyped required value throws std::out_of_range "Key '<key>' not found.". Optional values
// that are absent or of another type count as 0 (false for "scaling_override").

#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "interfaces/read_holder.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

// Appends the block table carrying `count` samples of the read's raw signal from sample
// `offset` on, as block `block_index` of `num_blocks`. Sub-objects are created first, so
// REQUIRES: the builder is not inside another table; the caller may build the envelope next.
// Throws std::out_of_range "map::at" when the read has no raw_data dataset,
// std::runtime_error "Invalid array type requested." when it is not 16-bit, and
// std::out_of_range when the signal holds fewer than offset + count samples or a required key
// ("duration", "daq_offset", "daq_scaling", "read_id", "strand_id") is missing or mistyped.
flatbuffers::Offset<tavik_ipc::ReadBlockData> append_read_block_data(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read, std::uint64_t count,
    std::uint64_t block_index, std::uint64_t num_blocks, std::uint64_t offset);

// The scaling-override table, written only when "scaling_override" is true (offset 0
// otherwise); its median and deviation are 0 when absent. Never throws for bad metadata.
flatbuffers::Offset<tavik_ipc::ScalingOverrideData> append_scaling_override(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read);

// The duplex-pairing table, written only when all of "sampling_rate", "channel", "mux" and
// "run_id" are present (offset 0 otherwise). Throws std::out_of_range naming the first of
// them, in the order "run_id", "sampling_rate", "channel", "mux", that holds another type than
// string, float, int32 and uint32.
flatbuffers::Offset<tavik_ipc::DuplexPairingData> append_duplex_metadata(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read);

}  // namespace basecall_service
