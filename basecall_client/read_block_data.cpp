/*
 * Builds the tavik_ipc::ReadBlockData flatbuffer table for one slice of a read's raw signal, with
 * optional scaling-override and duplex-pairing sub-tables. append_read_block_data checks the slice
 * against the raw_data dataset first. It then creates the signal vector, both sub-tables and the
 * strings before it opens the block builder, because a flatbuffer table cannot be built while
 * another is open. Required metadata goes through required<T>, which throws on a missing or
 * mistyped key; optional values fall back to zero through value_or_zero. The read tag, sub tag,
 * block index, block count and duration are narrowed to their low 32 bits.
 */
#include "basecall_client/read_block_data.h"

#include <string>

#include "data_wrappers/metadata.h"
#include "interfaces/sam_metadata_values.h"

namespace basecall_service {

namespace {

using interfaces::sam_text::required;
using vorn::data_wrappers::Metadata;

// An optional value: the stored one when present with exactly type T, else T's zero.
template <typename T>
T value_or_zero(const Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    // extract sets the pointer only when the key holds exactly a T; otherwise T{} gives 0, 0.0f or
    // false.
    return metadata.extract<T>(key, value) ? *value : T{};
}

// Keeps the low 32 bits: tag 4294967301 goes out as 5.
std::uint32_t low_32_bits(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

const std::int16_t* raw_samples(const interfaces::ReadHolder& read, std::uint64_t count,
                                std::uint64_t offset) {
    const auto& view = read.datasets.at(dataset::raw_data);
    const auto* samples = view.get_data<std::int16_t>();
    // Callers derive count and offset from "duration"; never read past the signal itself.
    if (offset > view.get_size() || count > view.get_size() - offset) {
        throw std::out_of_range("Read " + std::to_string(read.read_tag) + ": raw signal of " +
                                std::to_string(view.get_size()) + " samples is shorter than the " +
                                std::to_string(offset + count) + " samples to send.");
    }
    // An empty slice still needs a valid source address for the builder's copy.
    static const std::int16_t no_samples[1] = {0};
    return count == 0 ? no_samples : samples + offset;
}

}  // namespace

flatbuffers::Offset<tavik_ipc::ReadBlockData> append_read_block_data(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read, std::uint64_t count,
    std::uint64_t block_index, std::uint64_t num_blocks, std::uint64_t offset) {
    // The slice is checked before anything is written, so a short signal throws with the builder
    // untouched.
    const auto* samples = raw_samples(read, count, offset);
    const auto raw_signal = builder.CreateVector(samples, count);
    // The sub-tables are finished here, before the block builder opens, because flatbuffers cannot
    // nest table construction.
    const auto duplex_pairing = append_duplex_metadata(builder, read);
    const auto scaling_override = append_scaling_override(builder, read);

    const Metadata& metadata = read.metadata;
    const auto duration = required<unsigned long>(metadata, "duration");
    const auto daq_offset = required<float>(metadata, "daq_offset");
    const auto daq_scaling = required<float>(metadata, "daq_scaling");
    const auto& read_id = required<std::string>(metadata, "read_id");
    const auto& strand_id = required<std::string>(metadata, "strand_id");
    // The strings are created now for the same nesting reason.
    const auto read_id_offset = builder.CreateString(read_id);
    const auto strand_id_offset = builder.CreateString(strand_id);
    const auto start_time = value_or_zero<unsigned long>(metadata, "start_time");
    const auto num_events = value_or_zero<unsigned long>(metadata, "num_corvane_events");

    tavik_ipc::ReadBlockDataBuilder block(builder);
    // Only block index 0 is tagged as the first raw block; any other index is a continuation.
    block.add_type(block_index != 0 ? tavik_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK
                                    : tavik_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK);
    block.add_read_tag(low_32_bits(read.read_tag));
    block.add_block_index(low_32_bits(block_index));
    block.add_num_blocks(low_32_bits(num_blocks));
    // The duration is read as unsigned long but stored as 32 bits: 5000000000 samples would go out
    // as 705032704.
    block.add_duration(low_32_bits(duration));
    block.add_daq_offset(daq_offset);
    block.add_daq_scaling(daq_scaling);
    block.add_read_id(read_id_offset);
    block.add_raw_signal(raw_signal);
    // Offset 0 means the helper wrote no table, so the field is left out of the block.
    if (!scaling_override.IsNull()) {
        block.add_scaling_override(scaling_override);
    }
    block.add_sub_tag(low_32_bits(read.sub_tag));
    block.add_strand_id(strand_id_offset);
    block.add_start_time(start_time);
    block.add_num_corvane_events(num_events);
    if (!duplex_pairing.IsNull()) {
        block.add_duplex_pairing(duplex_pairing);
    }
    return block.Finish();
}

flatbuffers::Offset<tavik_ipc::ScalingOverrideData> append_scaling_override(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read) {
    // A missing value, or one stored as another type than bool, reads as false, and no table is
    // written.
    if (!value_or_zero<bool>(read.metadata, "scaling_override")) {
        return 0;
    }
    // With the override on, a missing median or deviation is sent as 0.
    const auto median = value_or_zero<float>(read.metadata, "scaling_override_median");
    const auto med_abs_dev = value_or_zero<float>(read.metadata, "scaling_override_med_abs_dev");
    tavik_ipc::ScalingOverrideDataBuilder table(builder);
    table.add_med_abs_dev(med_abs_dev);
    table.add_median(median);
    return table.Finish();
}

flatbuffers::Offset<tavik_ipc::DuplexPairingData> append_duplex_metadata(
    flatbuffers::FlatBufferBuilder& builder, const interfaces::ReadHolder& read) {
    const Metadata& metadata = read.metadata;
    // All or nothing: a partial set is a simplex read.
    for (const char* key : {"sampling_rate", "channel", "mux", "run_id"}) {
        if (!metadata.exists(key)) {
            return 0;
        }
    }
    // The run_id string is created before the table builder opens; the scalars follow, so a wrong
    // type is reported in the order run_id, sampling_rate, channel, mux.
    const auto run_id = builder.CreateString(required<std::string>(metadata, "run_id"));
    const auto sampling_rate = required<float>(metadata, "sampling_rate");
    const auto channel = required<int>(metadata, "channel");
    const auto mux = required<unsigned int>(metadata, "mux");
    tavik_ipc::DuplexPairingDataBuilder table(builder);
    table.add_run_id(run_id);
    table.add_mux(mux);
    table.add_channel(channel);
    table.add_sampling_rate(sampling_rate);
    return table.Finish();
}

}  // namespace basecall_service
