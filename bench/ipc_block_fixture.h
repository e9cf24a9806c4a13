#pragma once
// Read-block messages for the transport benchmarks: one block of a read with `samples` samples
// of raw signal and the identifying metadata a client sends with it, built with the generated
// schema code.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <flatbuffers/flatbuffers.h>

#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace tavik_bench {

/// A deterministic signal of `samples` 16-bit values.
std::vector<int16_t> make_signal(std::size_t samples);

/// Builds one PASS_FIRST_RAW_BLOCK message carrying `signal`.
ipc_tools::Message build_block_message(const std::vector<int16_t>& signal);

/// Adds the measured read-block sizes, 4,000 to 256,000 samples, as the first argument.
inline void block_sizes(benchmark::internal::Benchmark* benchmark) {
    for (const int64_t samples : {4000, 16000, 64000, 256000}) {
        benchmark->Arg(samples);
    }
}

}  // namespace tavik_bench
