/*
 * Collects a called read's per-step and per-entry arrays across its blocks into buffers sized once
 * from the first block's totals. start records the totals, bounds each server-sent size it will
 * allocate by the read's duration, sizes the buffers and then places the first block's share.
 * add_block checks each later block's trace kind before placing its share, check_complete confirms
 * that the shares added up, and move_into hands the buffers to a dataset map. Step buffers are
 * written at the offset of the steps placed so far, so blocks must arrive in order.
 */
#include "basecall_client/called_read_assembly.h"

#include "basecall_client/bounded_copy.h"
#include "basecall_client/received_fields.h"
#include "data_wrappers/data_view.h"
#include "data_wrappers/mat_view.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::DataView;
using vorn::data_wrappers::MatView;

// Values per step in the flip-flop trace buffer, and the column count of its matrix.
constexpr std::uint64_t TRACE_COLUMNS = 8;

std::string exceeds(const char* what, std::uint64_t value, const char* bound_name, std::uint64_t bound) {
    return std::string(what) + " " + std::to_string(value) + " exceeds " + bound_name + " " + std::to_string(bound);
}

std::string disagrees(const char* what, std::uint64_t got, const char* total_name, std::uint64_t total) {
    return std::string(what) + " " + std::to_string(got) + " differ from " + total_name + " " + std::to_string(total);
}

// A dense rows x cols matrix over `storage`, moved into the view's owner; absent keys only.
template <typename T>
void add_matrix(DatasetMap& datasets, dataset key, std::vector<T>& storage, std::size_t rows,
                std::size_t cols) {
    MatView<T> matrix;
    // A zero column count passes 1 for that argument instead of 0.
    matrix.view(storage.data(), rows, cols, cols == 0 ? 1 : cols, 1);
    // try_emplace leaves any existing entry for the key in place.
    datasets.try_emplace(key, matrix, storage);
}

}  // namespace

CalledReadAssembly::CalledReadAssembly(bool with_events, bool with_state)
    : m_with_events(with_events), m_with_state(with_state) {}

template <typename T>
void CalledReadAssembly::prepare(StepBuffer<T>& buffer, std::uint64_t steps, std::uint64_t width) {
    buffer.prepared = true;
    buffer.width = width;
    // Example: 1000 total moves at width 8 give 8000 zeroed values, which later blocks overwrite
    // at their step offsets.
    buffer.values.assign(steps * width, T{});
}

// Copies exactly block_steps x width values at the current step offset. Example: width 8, 300
// steps placed and a block of 200 steps need exactly 1600 values, written from index 2400.
template <typename Source, typename T>
bool CalledReadAssembly::place(StepBuffer<T>& buffer, const flatbuffers::Vector<Source>* source,
                               std::uint64_t block_steps) const {
    // Preparation is decided from the first block alone, so a later block may carry such a vector
    // only if the first block did.
    if (!buffer.prepared) {
        // Nowhere to put them: only a block without such values agrees.
        return count_of(source) == 0;
    }
    // Within a prepared buffer the steps so far never pass the total, so neither product wraps.
    return copy_exactly(source, block_steps * buffer.width, buffer.values, m_steps_so_far * buffer.width);
}

bool CalledReadAssembly::start(const tavik_ipc::CalledBlockData& first, std::uint64_t read_duration,
                               std::string& problem) {
    // The totals come from the first block only; every later block is measured against them.
    m_trace_kind = first.trace_type();
    m_total_moves = first.total_moves();
    m_sequence_length = first.sequence_length();

    const auto& flip_flop = table_or_empty(first.trace_as_FlipFlopTraceData());
    const auto& run_length = table_or_empty(first.trace_as_RleTraceData());
    // Moves and trace are taken only with events on and a flip-flop trace, and each only if the
    // first block carries it.
    const bool take_moves = m_with_events && m_trace_kind == tavik_ipc::TraceData_FlipFlopTraceData;
    const bool moves_wanted = take_moves && flip_flop.moves() != nullptr;
    const bool trace_wanted = take_moves && flip_flop.trace() != nullptr;
    const bool state_wanted = m_with_state && first.state_data() != nullptr;
    m_rle_taken = m_with_events && m_trace_kind == tavik_ipc::TraceData_RleTraceData;
    m_probs_taken = m_with_events && first.base_mods() != nullptr;

    // Every size below comes from the server: bound it before anything is allocated.
    if ((moves_wanted || trace_wanted || state_wanted) && m_total_moves > read_duration) {
        problem = exceeds("total_moves", m_total_moves, "the read's duration", read_duration);
        return false;
    }
    // state_size gets its own cap because it multiplies total_moves in the state buffer's size.
    if (state_wanted && first.state_size() > MAX_STATE_SIZE) {
        problem = exceeds("state_size", first.state_size(), "the largest state size", MAX_STATE_SIZE);
        return false;
    }
    if (m_rle_taken && run_length.rle_count() > read_duration) {
        problem = exceeds("rle_count", run_length.rle_count(), "the read's duration", read_duration);
        return false;
    }
    if (m_probs_taken && m_sequence_length > read_duration) {
        problem = exceeds("sequence_length", m_sequence_length, "the read's duration", read_duration);
        return false;
    }

    // All three step buffers use total_moves as their step count; only the width differs.
    if (moves_wanted) {
        prepare(m_moves, m_total_moves, 1);
    }
    if (trace_wanted) {
        prepare(m_trace, m_total_moves, TRACE_COLUMNS);
    }
    if (state_wanted) {
        prepare(m_state, m_total_moves, first.state_size());
    }
    if (m_rle_taken) {
        // The six run-length arrays are sized alike and filled at the same entry offset.
        m_rle_count = run_length.rle_count();
        m_rle_bases.assign(m_rle_count, 0);
        m_rle_scale.assign(m_rle_count, 0.0f);
        m_rle_shape.assign(m_rle_count, 0.0f);
        m_rle_weight.assign(m_rle_count, 0.0f);
        m_rle_index.assign(m_rle_count, 0);
        m_rle_runlength.assign(m_rle_count, 0);
    }
    if (m_probs_taken) {
        // Example: 1000 bases and an alphabet of 4 give 4000 probabilities. The space is only
        // reserved, because probabilities are appended block by block rather than placed.
        m_alphabet_size = count_of(first.base_mods()->alphabet());
        m_probs_size = m_sequence_length * m_alphabet_size;
        m_probs.reserve(m_probs_size);
    }
    // The first block's own share is placed last, once every buffer is ready.
    return add_share(first, problem);
}

bool CalledReadAssembly::add_block(const tavik_ipc::CalledBlockData& block, std::string& problem) {
    if (block.trace_type() != m_trace_kind) {
        problem = "trace kind " + std::to_string(block.trace_type()) + " differs from the first block's " +
                  std::to_string(m_trace_kind);
        return false;
    }
    return add_share(block, problem);
}

bool CalledReadAssembly::add_share(const tavik_ipc::CalledBlockData& block, std::string& problem) {
    // This block's step count, used for every step buffer.
    const std::uint64_t block_steps = block.block_moves();
    if (m_with_events) {
        if (m_trace_kind == tavik_ipc::TraceData_FlipFlopTraceData) {
            const auto& flip_flop = table_or_empty(block.trace_as_FlipFlopTraceData());
            // Both vectors use the same step count; the moves buffer has width 1 and the trace
            // buffer width 8.
            if (!place(m_moves, flip_flop.moves(), block_steps) || !place(m_trace, flip_flop.trace(), block_steps)) {
                problem = "moves or trace of " + std::to_string(block_steps) + " steps disagree with the block or " +
                          "pass total_moves " + std::to_string(m_total_moves);
                return false;
            }
        } else if (m_trace_kind == tavik_ipc::TraceData_RleTraceData &&
                   !add_run_length_share(table_or_empty(block.trace_as_RleTraceData()), problem)) {
            return false;
        }
        // A block without base modifications appends nothing.
        const auto* probs = block.base_mods() == nullptr ? nullptr : block.base_mods()->probs();
        if (!append_within(probs, m_probs, m_probs_size)) {
            problem = "base modification probabilities pass sequence_length x alphabet size " +
                      std::to_string(m_probs_size);
            return false;
        }
    }
    // State is placed outside the events branch, so it is taken even with events off.
    if (m_with_state && !place(m_state, block.state_data(), block_steps)) {
        problem = "state data of " + std::to_string(block_steps) + " steps disagree with the block or pass " +
                  "total_moves " + std::to_string(m_total_moves);
        return false;
    }
    // Sequence and quality text are appended without checks here; their lengths are compared with
    // sequence_length only in check_complete.
    append_text_of(block.sequence(), m_sequence);
    append_text_of(block.qstring(), m_qstring);
    // Advanced last, so every place call above used this block's starting offset.
    m_steps_so_far += block_steps;
    return true;
}

bool CalledReadAssembly::add_run_length_share(const tavik_ipc::RleTraceData& trace, std::string& problem) {
    const std::uint64_t n = count_of(trace.bases());
    const std::uint64_t at = m_entries_so_far;
    // Example: with rle_count 100 and 60 entries placed, at most 40 more fit, so a block of 50
    // fails.
    const bool fits = at <= m_rle_count && n <= m_rle_count - at;
    // All six vectors must hold exactly as many entries as bases. The first mismatch stops the
    // remaining copies, and any copies already made stay in the buffers.
    if (!fits || !copy_exactly(trace.bases(), n, m_rle_bases, at) || !copy_exactly(trace.scale(), n, m_rle_scale, at) ||
        !copy_exactly(trace.shape(), n, m_rle_shape, at) || !copy_exactly(trace.weight(), n, m_rle_weight, at) ||
        !copy_exactly(trace.index(), n, m_rle_index, at) ||
        !copy_exactly(trace.runlength(), n, m_rle_runlength, at)) {
        problem = "run-length vectors of " + std::to_string(n) + " entries disagree or pass rle_count " +
                  std::to_string(m_rle_count);
        return false;
    }
    m_entries_so_far += n;
    return true;
}

bool CalledReadAssembly::check_complete(std::string& problem) const {
    // The checks run in this order and report only the first mismatch.
    if (any_step_buffer() && m_steps_so_far != m_total_moves) {
        problem = disagrees("block_moves adding up to", m_steps_so_far, "total_moves", m_total_moves);
    } else if (m_rle_taken && m_entries_so_far != m_rle_count) {
        problem = disagrees("run-length entries", m_entries_so_far, "rle_count", m_rle_count);
    } else if (m_probs_taken && m_probs.size() != m_probs_size) {
        problem = disagrees("base modification probabilities", m_probs.size(), "sequence_length x alphabet size",
                            m_probs_size);
    } else if (m_sequence.size() != m_sequence_length) {
        problem = disagrees("sequence bases", m_sequence.size(), "sequence_length", m_sequence_length);
    } else if (m_qstring.size() != m_sequence_length) {
        problem = disagrees("quality characters", m_qstring.size(), "sequence_length", m_sequence_length);
    } else {
        return true;
    }
    return false;
}

void CalledReadAssembly::move_into(DatasetMap& datasets) {
    // Sequence and quality are handed over on every call, even when empty; an existing entry of
    // the same key is kept.
    datasets.try_emplace(dataset::sequence, m_sequence, true);
    datasets.try_emplace(dataset::qstring, m_qstring, true);
    if (!m_moves.values.empty()) {
        datasets.try_emplace(dataset::movement, m_moves.values, true);
    }
    // An empty alphabet or a read without bases collects no probabilities: no dataset then.
    if (m_probs_taken && !m_probs.empty()) {
        add_matrix(datasets, dataset::base_mod_probs, m_probs, m_sequence_length, m_alphabet_size);
    }
    if (!m_trace.values.empty()) {
        // Rows are the total values divided by 8, one row per step.
        add_matrix(datasets, dataset::flipflop_trace, m_trace.values, m_trace.values.size() / TRACE_COLUMNS,
                   TRACE_COLUMNS);
    }
    // The run-length arrays go in together, keyed on the bases being non-empty.
    if (!m_rle_bases.empty()) {
        datasets.try_emplace(dataset::rle_base, m_rle_bases, true);
        datasets.try_emplace(dataset::rle_scale, m_rle_scale, true);
        datasets.try_emplace(dataset::rle_shape, m_rle_shape, true);
        datasets.try_emplace(dataset::rle_weight, m_rle_weight, true);
        datasets.try_emplace(dataset::rle_index, m_rle_index, true);
        datasets.try_emplace(dataset::rle_runlength, m_rle_runlength, true);
    }
    // Likewise no state dataset without state values (no state size, or no steps).
    if (m_state.prepared && !m_state.values.empty()) {
        const std::uint64_t width = m_state.width;
        // A zero width gives zero rows instead of dividing by zero.
        add_matrix(datasets, dataset::state_data, m_state.values, width == 0 ? 0 : m_state.values.size() / width,
                   width);
    }
}

}  // namespace basecall_service
