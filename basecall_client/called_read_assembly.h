#pragma once
// The per-read arrays of a called read, assembled from its called blocks: sequence and quality
// string, moves and flip-flop trace, the six run-length arrays, base-modification
// probabilities and state values. Every buffer is sized once from the first block's totals
// (computed in 64 bits and bounded: step and entry counts and the base count by the read's
// duration, the state size by MAX_STATE_SIZE) and filled block by block at running offsets.
// Each block's share must be exactly what it announces and fit; at the end the shares must add
// up to the totals. The filled buffers are moved, not copied, into the read's datasets.
//
// Not synchronised: one assembly belongs to one decode on one thread.

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/dataset.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

class CalledReadAssembly {
public:
    /// Most state values per step the client sizes a buffer for.
    static constexpr std::uint64_t MAX_STATE_SIZE = 32768;

    /// `with_events`: moves, traces and base modifications are taken; `with_state`: state data.
    CalledReadAssembly(bool with_events, bool with_state);

    CalledReadAssembly(const CalledReadAssembly&) = delete;
    CalledReadAssembly& operator=(const CalledReadAssembly&) = delete;

    /// Sizes the buffers from the first block and takes its share. False, with what disagrees
    /// in `problem`, when a total passes its bound or the block's share disagrees with it.
    /// REQUIRES: called once, first.
    bool start(const tavik_ipc::CalledBlockData& first, std::uint64_t read_duration, std::string& problem);
    /// Takes a further block's share, which must be of the first block's trace kind. False,
    /// with `problem`, when it disagrees with its own counts or the buffers; nothing is taken.
    bool add_block(const tavik_ipc::CalledBlockData& block, std::string& problem);
    /// False, with `problem`, when the shares taken do not add up to the first block's totals.
    bool check_complete(std::string& problem) const;
    /// Moves the assembled arrays into `datasets`, each only when the key is absent there and
    /// only when it holds values (no empty probability or state matrix).
    void move_into(DatasetMap& datasets);

    /// The read's run-length entry count when run-length entries are taken, else 0.
    std::uint32_t rle_count() const { return m_rle_taken ? static_cast<std::uint32_t>(m_rle_count) : 0; }

private:
    // A per-step buffer: `width` values per model step, placed at the steps so far.
    template <typename T>
    struct StepBuffer {
        bool prepared = false;
        std::uint64_t width = 0;
        std::vector<T> values;
    };

    template <typename T>
    static void prepare(StepBuffer<T>& buffer, std::uint64_t steps, std::uint64_t width);
    template <typename Source, typename T>
    bool place(StepBuffer<T>& buffer, const flatbuffers::Vector<Source>* source, std::uint64_t block_steps) const;
    bool add_share(const tavik_ipc::CalledBlockData& block, std::string& problem);
    bool add_run_length_share(const tavik_ipc::RleTraceData& trace, std::string& problem);
    bool any_step_buffer() const { return m_moves.prepared || m_trace.prepared || m_state.prepared; }

    const bool m_with_events;
    const bool m_with_state;
    tavik_ipc::TraceData m_trace_kind = tavik_ipc::TraceData_NONE;
    std::uint64_t m_total_moves = 0;
    std::uint64_t m_sequence_length = 0;
    std::uint64_t m_steps_so_far = 0;
    std::uint64_t m_entries_so_far = 0;

    std::string m_sequence;
    std::string m_qstring;
    StepBuffer<std::uint8_t> m_moves;
    StepBuffer<std::uint8_t> m_trace;
    StepBuffer<float> m_state;

    bool m_rle_taken = false;
    std::uint64_t m_rle_count = 0;
    std::vector<std::uint8_t> m_rle_bases;
    std::vector<float> m_rle_scale, m_rle_shape, m_rle_weight;
    std::vector<std::uint32_t> m_rle_index, m_rle_runlength;

    bool m_probs_taken = false;
    std::uint64_t m_alphabet_size = 0;
    std::uint64_t m_probs_size = 0;  // sequence length x alphabet size
    std::vector<std::uint8_t> m_probs;
};

}  // namespace basecall_service
