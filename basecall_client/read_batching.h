#pragma once
// Packing a list of reads for the server: reads longer than the block size go alone, as blocks;
// the others are packed, in order, into batches whose total length stays within the block size.
// A batch closed with a single read sends that read alone instead, as one block; the last batch
// stays a batch even with one read. Reads that cannot be queued go back to the caller's list in
// the order they were given.
//
// Pure functions over the caller's containers: no lock, one thread at a time.

#include <cstdint>
#include <map>
#include <vector>

#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"

namespace basecall_service {

struct ReadBatchPlan {
    // Reads to send alone, as blocks, in list order.
    std::vector<interfaces::ReadHolder> single_reads;
    // Reads to send whole in one batch message each, in list order.
    std::vector<std::vector<interfaces::ReadHolder>> batches;
    // The position of each read tag in the list given, for giving the reads back.
    std::map<std::uint64_t, std::uint64_t> positions;
};

// Moves every read of `reads` into the plan, leaving `reads` empty. REQUIRES: every read has a
// uint64 "duration" and the read tags are distinct (a later read's position replaces an
// earlier one's).
ReadBatchPlan plan_read_batches(interfaces::ReadList& reads, std::uint64_t block_size);

// Appends every read of the batches and single reads to `reads`, in the order of their
// recorded positions. Throws std::out_of_range "map::at" for a tag without a position.
void put_reads_back(std::vector<std::vector<interfaces::ReadHolder>>& batches,
                    std::vector<interfaces::ReadHolder>& single_reads, interfaces::ReadList& reads,
                    const std::map<std::uint64_t, std::uint64_t>& positions);

}  // namespace basecall_service
