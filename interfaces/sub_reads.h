// Deriving reads from a read: an exact copy with a new id, or two reads cut at a base position.
// Every derived read joins the family of the read it comes from: the family shares one
// ReadCoordinator (created with the first derivation, under the source's read tag), every member
// carries the family's read tag, and derived reads get the sub tags 1, 2, 3 ... in order.
//
// Not safe against a concurrent use of the source read; the coordinator itself is thread-safe.
#pragma once

#include <cstdint>

#include "interfaces/read_holder.h"

namespace interfaces {

// A copy of every dataset (owned buffers duplicated, borrowed ones viewed again) and of the
// metadata, whose "strand_id" becomes the index-0 derived id of the source's.
// Throws std::out_of_range "Key 'strand_id' not found." before anything changes when the source
// has no string "strand_id".
ReadHolder clone_read(ReadHolder& source);

// Cuts the source at base `position`: the source keeps the bases before it, the returned read
// holds the bases from it on. The sequence, quality string and base-modification rows are cut at
// the position; the move table, flip-flop trace and state data at the block that emits that base.
// The new read has only these datasets. Ids, lengths, event counts, durations and the start time
// of both reads are updated (the second part starts untrimmed right after the first part's last
// sample) and both mean qualities recomputed.
//
// Everything is checked before anything changes; a refused split leaves the source as it was.
// Throws std::out_of_range for a missing required key ("Key '<name>' not found.": strand_id,
// sequence_length, trimmed_events, num_events, model_stride, and base_mod_alphabet or state_size
// when their dataset is present) or a position beyond the sequence, quality string or move table;
// std::runtime_error "Data does not view string data." or "Invalid array type requested." for a
// dataset of the wrong kind, for a split without a move table, and for metadata that cannot hold
// the cut (a matrix with fewer rows than the cut needs, fewer trimmed or total events than the
// second part needs, a duration shorter than the first part).
ReadHolder split_read(ReadHolder& source, std::uint64_t position);

}  // namespace interfaces
