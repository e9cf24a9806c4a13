#pragma once
// Reads for the engine's tests: a raw signal whose samples follow from the read tag, with the
// metadata the public client stamps on every read it hands to the engine, and readers of the
// block messages the engine builds from them.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "data_wrappers/data_view.h"
#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"
#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_test {

constexpr std::uint64_t MODEL_STRIDE = 6;

// The longest a test waits for another thread to do something it must do: generous, since
// the suite also runs on loaded machines and under emulation. TAVIK_TEST_WAIT_MS overrides it.
inline std::chrono::milliseconds generous_wait() {
    const char* setting = std::getenv("TAVIK_TEST_WAIT_MS");
    return std::chrono::milliseconds(setting != nullptr ? std::strtoul(setting, nullptr, 10) : 60000);
}

// True when the future is ready within the generous wait.
template <typename T>
bool ready_in_time(std::future<T>& future) {
    return future.wait_for(generous_wait()) == std::future_status::ready;
}

// Sample i of the read with the given tag; different reads get different signals.
inline std::int16_t sample_of(std::uint64_t read_tag, std::uint64_t i) {
    return static_cast<std::int16_t>(static_cast<std::int64_t>((i * 7919 + read_tag * 104729) % 65536) - 32768);
}

inline std::string read_id_of(std::uint64_t read_tag) { return "read-" + std::to_string(read_tag); }

// A read as the public client passes it on: raw signal, "read_id", "strand_id", "duration",
// "model_stride", digitiser offset and scaling.
inline interfaces::ReadHolder make_read(std::uint64_t read_tag, std::uint64_t samples) {
    interfaces::ReadHolder read;
    read.read_tag = read_tag;
    std::vector<std::int16_t> signal(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        signal[i] = sample_of(read_tag, i);
    }
    read.datasets.emplace(dataset::raw_data, vorn::data_wrappers::DataView(signal, true));
    read.metadata.emplace("read_id", read_id_of(read_tag));
    read.metadata.emplace("strand_id", read_id_of(read_tag));
    read.metadata.emplace("duration", static_cast<unsigned long>(samples));
    read.metadata.emplace("model_stride", static_cast<unsigned long>(MODEL_STRIDE));
    read.metadata.emplace("daq_offset", 4.5f);
    read.metadata.emplace("daq_scaling", 0.25f);
    return read;
}

inline std::unique_ptr<interfaces::ReadHolder> make_read_ptr(std::uint64_t read_tag, std::uint64_t samples) {
    return std::make_unique<interfaces::ReadHolder>(make_read(read_tag, samples));
}

// A list of reads with tags first_tag, first_tag + 1, ... of the given lengths.
inline interfaces::ReadList make_reads(std::uint64_t first_tag, const std::vector<std::uint64_t>& lengths) {
    interfaces::ReadList reads;
    for (const auto samples : lengths) {
        reads.push_back(make_read_ptr(first_tag++, samples));
    }
    return reads;
}

inline std::vector<std::uint64_t> tags_of(const interfaces::ReadList& reads) {
    std::vector<std::uint64_t> tags;
    for (const auto& read : reads) {
        tags.push_back(read->read_tag);
    }
    return tags;
}

// True when the table holds the field at all (a zero scalar is left out, not written as 0).
template <typename Table>
bool has_field(const Table* table, flatbuffers::voffset_t slot) {
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(slot);
}

// The read blocks a message carries: its one block, or every block of its batch. Reading
// verifies the frame (throws std::runtime_error when it does not verify).
inline std::vector<const tavik_ipc::ReadBlockData*> blocks_of(const ipc_tools::Message& message) {
    const auto* root = message.get_message_data();
    if (const auto* block = root->content_as_ReadBlockData()) {
        return {block};
    }
    std::vector<const tavik_ipc::ReadBlockData*> blocks;
    if (const auto* batch = root->content_as_ReadBatchData(); batch != nullptr && batch->blocks() != nullptr) {
        for (const auto* block : *batch->blocks()) {
            blocks.push_back(block);
        }
    }
    return blocks;
}

// The 32-bit read tags a message group carries, one per read (first blocks only).
inline std::vector<std::uint64_t> group_tags(const std::vector<ipc_tools::Message>& group) {
    std::vector<std::uint64_t> tags;
    for (const auto& message : group) {
        for (const auto* block : blocks_of(message)) {
            if (block->block_index() == 0) {
                tags.push_back(block->read_tag());
            }
        }
    }
    return tags;
}

}  // namespace basecall_test
