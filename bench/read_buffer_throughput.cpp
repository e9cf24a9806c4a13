// What the read buffer costs per read beside the exchange with the server: building the block
// or batch messages (every sample copied once into a builder sized up front), and one read's
// bookkeeping from queueing to collection.

#include <benchmark/benchmark.h>

#include <vector>

#include "basecall_client/read_buffer.h"
#include "basecall_client/read_messages.h"
#include "tests/basecall_client/read_fixtures.h"

namespace {

constexpr unsigned long BLOCK_SIZE = 256000;

void BM_ReadBlockMessages(benchmark::State& state) {
    const auto samples = static_cast<std::uint64_t>(state.range(0));
    const auto read = basecall_test::make_read(1, samples);
    for (auto _ : state) {
        auto messages = basecall_service::make_read_block_messages(read, BLOCK_SIZE, "conn-1");
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(samples * sizeof(std::int16_t)));
}
BENCHMARK(BM_ReadBlockMessages)->Arg(4000)->Arg(256000)->Arg(1000000);

void BM_ReadBatchMessage(benchmark::State& state) {
    const auto reads_per_batch = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t samples = 4000;
    std::vector<interfaces::ReadHolder> reads;
    for (std::uint64_t tag = 1; tag <= reads_per_batch; ++tag) {
        reads.push_back(basecall_test::make_read(tag, samples));
    }
    for (auto _ : state) {
        auto message = basecall_service::make_read_batch_message(reads, "conn-1");
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(reads_per_batch));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(reads_per_batch * samples * sizeof(std::int16_t)));
}
BENCHMARK(BM_ReadBatchMessage)->Arg(1)->Arg(64);

// One 4,000-sample read queued, pushed, returned and collected, as producer and worker do it.
void BM_ReadRoundTripThroughBuffer(benchmark::State& state) {
    basecall_service::ReadBuffer buffer;
    buffer.set_block_size(BLOCK_SIZE);
    buffer.set_max_input_queue_size(20);
    interfaces::ReadList out;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = basecall_test::make_read(1, 4000);
        out.clear();
        state.ResumeTiming();
        buffer.queue_read(copy, 0);
        benchmark::DoNotOptimize(buffer.next_read_messages().data());
        buffer.reads_submitted();
        buffer.read_retrieved(1);
        buffer.get_reads_out(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRoundTripThroughBuffer);

}  // namespace
