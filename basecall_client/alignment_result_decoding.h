#pragma once
// The alignments of a called read: the alignment table (dataset align_results, one row per
// alignment, primary first), the alignments' SAM and BED texts joined into two metadata keys,
// and the primary alignment's figures in the alignment metadata keys.
//
// Pure function over a verified reply; the read belongs to the calling thread.

#include <string>

#include <flatbuffers/flatbuffers.h>

#include "interfaces/read_holder.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

using AlignmentVector = flatbuffers::Vector<flatbuffers::Offset<tavik_ipc::AlignmentResults>>;

/// Longest genome name the alignment table takes.
constexpr std::size_t MAX_ALIGNMENT_GENOME_NAME = 252;

/// For a non-empty `alignments`: builds the table, writes "alignment_sam_record" and
/// "alignment_bed_lines" (each only when not empty), adds the table as align_results unless
/// `read` already has that dataset, and then writes the alignment keys from whichever table
/// `read` holds. Nothing happens for an empty vector. False, with the reason in `problem` and
/// `read` unchanged, when a genome name is longer than MAX_ALIGNMENT_GENOME_NAME. Absent
/// elements and strings read as empty.
bool decode_alignments(const AlignmentVector& alignments, interfaces::ReadHolder& read, std::string& problem);

}  // namespace basecall_service
