// Building plus verifying one read-block message, the per-block cost on both sides of the wire.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench/ipc_block_fixture.h"
#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"

namespace tavik_bench {

// Both the message benchmark and the round-trip benchmarks build their signals here, so equal
// sizes give equal bytes.
std::vector<int16_t> make_signal(std::size_t samples) {
    std::vector<int16_t> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // Values cycle through 400..699. For example, i = 9 gives 400 + 333 % 300 = 433, well
        // inside int16_t.
        signal[i] = static_cast<int16_t>(400 + (i * 37) % 300);
    }
    return signal;
}

ipc_tools::Message build_block_message(const std::vector<int16_t>& signal) {
    // The initial capacity is the signal bytes plus 512 for the strings and tables; 4,000 samples
    // start at 8,512 bytes.
    flatbuffers::FlatBufferBuilder builder(signal.size() * sizeof(int16_t) + 512);
    // FlatBuffers forbids creating strings or vectors while a table is open, so these come before
    // the ReadBlockDataBuilder starts.
    const auto read_id = builder.CreateString("0b5e3f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
    const auto raw_signal = builder.CreateVector(signal);
    const auto strand_id = builder.CreateString("0b5e3f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
    tavik_ipc::ReadBlockDataBuilder block(builder);
    block.add_read_tag(17);
    block.add_num_blocks(1);
    block.add_duration(static_cast<uint32_t>(signal.size()));
    block.add_daq_offset(12.5f);
    block.add_daq_scaling(0.175f);
    block.add_read_id(read_id);
    block.add_raw_signal(raw_signal);
    block.add_strand_id(strand_id);
    block.add_start_time(123456789);
    const auto content = block.Finish();
    // This is created only after block.Finish() has closed the block table, for the same reason.
    const auto connection_id = builder.CreateString("c-bench");
    const tavik_ipc::ProtocolVersion version(16, 0, 0);
    const auto envelope =
        tavik_ipc::CreateMessageData(builder, &version, connection_id,
                                     tavik_ipc::Content_ReadBlockData, content.Union());
    // "0016" is written as the buffer's four-character file identifier.
    builder.Finish(envelope, "0016");
    return ipc_tools::Message(builder);
}

namespace {

void BM_BuildAndVerifyBlock(benchmark::State& state) {
    const auto signal = make_signal(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ipc_tools::Message message = build_block_message(signal);
        const auto* root = message.get_message_data();
        benchmark::DoNotOptimize(root);
        if (message.get_type() != ipc_tools::PASS_FIRST_RAW_BLOCK) {
            state.SkipWithError("block message classified wrongly");
            break;
        }
    }
    // Only signal bytes are counted, not strings or envelope. For example, 16,000 samples count
    // 32,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * state.range(0) *
                            static_cast<int64_t>(sizeof(int16_t)));
}

BENCHMARK(BM_BuildAndVerifyBlock)->Apply(block_sizes);

}  // namespace
}  // namespace tavik_bench
