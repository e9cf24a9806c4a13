#include "basecall_client/read_batching.h"

#include <memory>
#include <utility>

#include "data_wrappers/metadata.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::read_data::duration;

// The batch being filled while the list is walked.
struct OpenBatch {
    std::vector<interfaces::ReadHolder> reads;
    std::uint64_t samples = 0;
};

void close_batch(OpenBatch& open, ReadBatchPlan& plan) {
    if (open.reads.size() == 1) {
        // A batch of one is sent as a read of one block instead.
        plan.single_reads.push_back(std::move(open.reads.front()));
    } else if (!open.reads.empty()) {
        plan.batches.push_back(std::move(open.reads));
    }
    open = OpenBatch();
}

}  // namespace

ReadBatchPlan plan_read_batches(interfaces::ReadList& reads, std::uint64_t block_size) {
    ReadBatchPlan plan;
    OpenBatch open;
    std::uint64_t position = 0;
    for (auto& read : reads) {
        plan.positions[read->read_tag] = position++;
        const std::uint64_t samples = read->metadata.get<duration>();
        if (samples > block_size) {
            plan.single_reads.push_back(std::move(*read));
            continue;
        }
        if (open.samples + samples > block_size) {
            close_batch(open, plan);
        }
        open.reads.push_back(std::move(*read));
        open.samples += samples;
    }
    // The last batch stays a batch, even with one read.
    if (!open.reads.empty()) {
        plan.batches.push_back(std::move(open.reads));
    }
    reads.clear();
    return plan;
}

void put_reads_back(std::vector<std::vector<interfaces::ReadHolder>>& batches,
                    std::vector<interfaces::ReadHolder>& single_reads, interfaces::ReadList& reads,
                    const std::map<std::uint64_t, std::uint64_t>& positions) {
    std::vector<std::unique_ptr<interfaces::ReadHolder>> slots(positions.size());
    const auto put = [&](interfaces::ReadHolder& read) {
        // The slot first: the right side of an assignment runs first and would move the tag away.
        auto& slot = slots.at(positions.at(read.read_tag));
        slot = std::make_unique<interfaces::ReadHolder>(std::move(read));
    };
    for (auto& read : single_reads) {
        put(read);
    }
    for (auto& batch : batches) {
        for (auto& read : batch) {
            put(read);
        }
    }
    single_reads.clear();
    batches.clear();
    for (auto& slot : slots) {
        if (slot) {
            reads.push_back(std::move(slot));
        }
    }
}

}  // namespace basecall_service
