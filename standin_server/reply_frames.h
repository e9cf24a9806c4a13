// Builds the stand-in server's reply frames directly on the generated
// FlatBuffers API: one finished buffer with root MessageData, identifier
// "0016" and protocol version 16.0.0. Independent of the client's own message
// builders, so that a mistake on one side is not mirrored on the other.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "standin_server/read_result.h"
#include "standin_server/scenario.h"

namespace standin_server::frames {

using Frame = std::vector<uint8_t>;

// Deliberate mistakes in well-formed, verifiable results, for the faults that
// test a client's own checks. Empty members: no mistake.
struct Defects {
    // Left out of every block: "strand_id", "called_block", "sequence", "qstring",
    // "basecall_type", "model_version_id", "alignments", "trace" (its kind stays
    // named), "rle_bases", "mod_probs".
    std::string omit;
    // A whole-read total of the first block given as half of what the blocks
    // carry: "total_moves", "rle_count" or "sequence_length".
    std::string beyond_totals;
    // Further blocks name another "read_tag", "sub_tag" or "block_index" (1000 more).
    std::string foreign;
};

Frame simple_reply(tavik_ipc::SimpleReplyType type, uint32_t value = 0, const std::string& text = {});

// RETURN_CONFIGS carrying one of the four lists (the others absent); the
// configurations also carry the list the client skips (id 2).
Frame configurations(const std::vector<const BasecallConfig*>& configs);
Frame alignment_indices(const std::vector<const AlignmentIndex*>& indices);
Frame barcode_kits(const std::vector<BarcodeKit>& kits);
Frame lamp_kits(const std::vector<LampKit>& kits);

struct StatisticsSnapshot {
    uint64_t lifetime_reads_in = 0, lifetime_reads_out = 0, period_reads_in = 0, period_reads_out = 0;
    std::vector<std::pair<uint32_t, uint32_t>> clients;  // (input, output) per connected client
};
Frame statistics(const StatisticsSnapshot& snapshot);

// The called blocks of one read: RETURN_FIRST_CALLED_BLOCK, then one
// RETURN_NEXT_CALLED_BLOCK per further block. `steps_per_block` model steps go
// into each block (0: the whole read in one block). The first block carries the
// whole-read values (totals, scores, scaling, barcode, alignments); every block
// carries its share of sequence, qualities, moves, trace, state and base
// modification probabilities, and the read's identity. Stay and step
// probabilities and the call score are those of `call_read`.
std::vector<Frame> called_blocks(const ReadResult& result, uint32_t steps_per_block, const Defects& defects = {});

// RETURN_COMPLETED_BATCH: every read whole, in one block each, in order.
Frame completed_batch(const std::vector<ReadResult>& results, const Defects& defects = {});

// A reply of content `type` whose member table is left out.
Frame without_content(tavik_ipc::Content type);
// RETURN_CONFIGS whose ConfigData carries none of its lists.
Frame empty_config_data();

}  // namespace standin_server::frames
