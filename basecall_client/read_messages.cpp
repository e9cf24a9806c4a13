/*
 * Turns reads into finished IPC messages: make_read_block_messages cuts one read's samples into
 * consecutive blocks, one message each, while make_read_batch_message packs several reads whole
 * into one batch message. Both size a FlatBufferBuilder up front from a sample count plus fixed
 * overheads, let append_read_block_data write each block table into it, and pass the builder to
 * finish_message, which adds the envelope with the current version and the connection id and
 * adopts the buffer.
 */
#include "basecall_client/read_messages.h"

#include <algorithm>

#include "basecall_client/read_block_data.h"
#include "common/contract.h"
#include "data_wrappers/metadata.h"
#include "ipc_tools/ipc_tools.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::read_data::duration;

constexpr std::size_t BUILDER_MIN_ALIGNMENT = 8;
// Room for a block's fixed fields and strings (2 x 118 bytes), per read in a batch (2 x 100)
// and for a batch's own tables (2 x 20), beside 2 bytes per sample.
constexpr std::uint64_t BLOCK_OVERHEAD_SAMPLES = 118;
constexpr std::uint64_t BATCH_READ_OVERHEAD_SAMPLES = 100;
constexpr std::uint64_t BATCH_OVERHEAD_SAMPLES = 20;
constexpr std::uint64_t BYTES_PER_SAMPLE = sizeof(std::int16_t);

// Takes its size in samples and gives the builder two bytes per sample, so callers add their
// overhead in sample units: 1000 samples plus 118 gives an initial 2236-byte buffer, which the
// builder still grows if the estimate falls short.
flatbuffers::FlatBufferBuilder make_builder(std::uint64_t samples) {
    // No custom allocator and no allocator ownership, with the minimum alignment raised to 8.
    return flatbuffers::FlatBufferBuilder(BYTES_PER_SAMPLE * samples, nullptr, false,
                                          BUILDER_MIN_ALIGNMENT);
}

// Wraps the content in the envelope, always with a connection id, even an empty one, and
// adopts the finished buffer as a message.
template <typename Content>
ipc_tools::Message finish_message(flatbuffers::FlatBufferBuilder& builder, const std::string& connection_id,
                                  tavik_ipc::Content content_type, flatbuffers::Offset<Content> content) {
    // The id string is made before the envelope table, since a FlatBuffers table under
    // construction cannot have other objects built inside it.
    const auto id = builder.CreateString(connection_id);
    const auto root = tavik_ipc::CreateMessageData(builder, &ipc_tools::current_version(), id,
                                                   content_type, content.Union());
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    return ipc_tools::Message(builder);
}

}  // namespace

std::vector<ipc_tools::Message> make_read_block_messages(const interfaces::ReadHolder& read,
                                                         std::uint64_t block_size,
                                                         const std::string& connection_id) {
    TAVIK_EXPECTS(block_size > 0, "reads are cut into blocks of at least one sample");
    const std::uint64_t samples = read.metadata.get<duration>();
    // Ceiling division: 2500 samples in blocks of 1000 gives 2 + 1 = 3 blocks; 0 samples gives
    // none, so the loop emits nothing.
    const std::uint64_t num_blocks = samples / block_size + (samples % block_size != 0 ? 1 : 0);
    std::vector<ipc_tools::Message> messages;
    messages.reserve(num_blocks);
    std::uint64_t offset = 0;
    for (std::uint64_t index = 0; index < num_blocks; ++index) {
        // Only the last block can be short: at offset 2000 of 2500 samples the count is 500.
        const std::uint64_t count = std::min(block_size, samples - offset);
        // Each block gets its own builder, so each message holds a separate buffer.
        auto builder = make_builder(count + BLOCK_OVERHEAD_SAMPLES);
        const auto block = append_read_block_data(builder, read, count, index, num_blocks, offset);
        messages.push_back(finish_message(builder, connection_id, tavik_ipc::Content_ReadBlockData, block));
        offset += count;
    }
    return messages;
}

ipc_tools::Message make_read_batch_message(const std::vector<interfaces::ReadHolder>& reads,
                                           const std::string& connection_id) {
    std::uint64_t total_samples = 0;
    for (const auto& read : reads) {
        total_samples += read.metadata.get<duration>();
    }
    // One builder for the whole batch: reads of 300 and 500 samples give (800 + 2 x 100 + 20) x 2
    // = 2040 bytes.
    auto builder = make_builder(total_samples + BATCH_READ_OVERHEAD_SAMPLES * reads.size() +
                                BATCH_OVERHEAD_SAMPLES);
    std::vector<flatbuffers::Offset<tavik_ipc::ReadBlockData>> blocks;
    blocks.reserve(reads.size());
    for (const auto& read : reads) {
        // Each read goes in as a single block carrying all its samples: index 0 of 1 block, from
        // offset 0.
        blocks.push_back(append_read_block_data(builder, read, read.metadata.get<duration>(), 0, 1, 0));
    }
    // The offsets vector is built before ReadBatchDataBuilder opens its table, for the same
    // nesting rule as the envelope's id string.
    const auto blocks_vector = builder.CreateVector(blocks);
    tavik_ipc::ReadBatchDataBuilder batch(builder);
    batch.add_blocks(blocks_vector);
    return finish_message(builder, connection_id, tavik_ipc::Content_ReadBatchData, batch.Finish());
}

}  // namespace basecall_service
