/*
 * Turns a called read's first block, plus any further blocks fetched one request at a time, into a
 * finished result that reaches the client's read buffer only after every check has passed.
 * decode_called_result finds the submitted read and decodes alignments into a separate holder. It
 * then drives a CalledReadAssembly through start, each further block and check_complete, and only
 * after that builds a holder from a copy of the read (or a new sub-read) carrying the result keys
 * and datasets. write_called_result is the only step that writes records, so a failure before it
 * leaves the submitted read untouched. ReadProcessingProtocol wraps both steps with a next-block
 * exchange over its request broker.
 */
#include "basecall_client/called_block_decoding.h"

#include <cstdint>
#include <utility>

#include "basecall_client/alignment_result_decoding.h"
#include "basecall_client/barcode_result_decoding.h"
#include "basecall_client/called_read_assembly.h"
#include "basecall_client/read_processing_protocol.h"
#include "basecall_client/received_fields.h"
#include "basecall_client/sub_read_record.h"
#include "common/contract.h"
#include "common/tracing/trace_domain.h"
#include "ipc_tools/message_type.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::Metadata;
// Name under which every trace line from this file is written.
const char* const FUNCTION = "process_read_message";

// A line in the read exchange's trace domain, under the exchange's decoding step.
void write_trace(const std::string& text) {
    common::diagnostics::tracing::TraceDomain<ReadProcessingProtocol>::write_trace(FUNCTION, text);
}

// Sets the error state; returns false for the caller to hand on.
bool fail(ErrorState& error_state, ConnectionError code, std::string message) {
    error_state = ErrorState{code, std::move(message)};
    return false;
}

// The same, with the error state's text traced.
bool fail_traced(ErrorState& error_state, ConnectionError code, std::string message) {
    // The state is stored first so that the trace shows the full error, code and message, just
    // set.
    fail(error_state, code, std::move(message));
    write_trace(to_string(error_state));
    return false;
}

// Duration is an argument rather than read from the block; the only caller here passes
// block.duration().
void put_read_keys(const tavik_ipc::ReadBlockData& block, std::uint64_t duration, Metadata& metadata) {
    metadata.insert<std::uint64_t>("duration", duration);
    metadata.insert<std::uint64_t>("start_time", block.start_time());
    metadata.insert<std::uint64_t>("num_corvane_events", block.num_corvane_events());
}

// Writes the first block's model figures together with event counts derived from duration and
// stride.
void put_first_block_keys(const tavik_ipc::CalledBlockData& first, std::uint64_t duration, std::uint64_t rle_count,
                          Metadata& metadata) {
    put_text(metadata, "basecall_type", first.basecall_type());
    put_text(metadata, "model_version_id", first.model_version_id());
    metadata.insert<float>("mean_qscore", first.mean_qscore());
    metadata.insert<float>("call_score", first.call_score());
    metadata.insert<float>("stay_prob", first.stay_prob());
    metadata.insert<float>("step_prob", first.step_prob());
    metadata.insert<float>("skip_prob", first.skip_prob());
    metadata.insert<std::uint64_t>("label_length", first.label_length());
    const std::uint64_t stride = first.model_stride();
    metadata.insert<std::uint64_t>("model_stride", stride);
    metadata.insert<std::uint64_t>("state_size", first.state_size());
    metadata.insert<float>("median", first.median());
    metadata.insert<float>("med_abs_dev", first.med_abs_dev());
    const std::uint64_t trimmed_samples = first.trimmed_samples();
    metadata.insert<std::uint64_t>("trimmed_samples", trimmed_samples);
    // Unsigned: more trimmed samples than the read has wraps around, as callers have always seen.
    const std::uint64_t trimmed_duration = duration - trimmed_samples;
    metadata.insert<std::uint64_t>("trimmed_duration", trimmed_duration);
    // A zero stride gives zero events instead of dividing by zero. Example: duration 4000, stride
    // 5 and 500 trimmed samples give num_events 800, trimmed_duration 3500 and trimmed_events 700.
    metadata.insert<std::uint64_t>("num_events", stride == 0 ? 0 : duration / stride);
    metadata.insert<std::uint64_t>("trimmed_events", stride == 0 ? 0 : trimmed_duration / stride);
    metadata.insert<std::uint64_t>("sequence_length", first.sequence_length());
    metadata.insert<std::uint64_t>("rle_count", rle_count);
}

void put_scaling_keys(const tavik_ipc::ScalingData& scaling, Metadata& metadata) {
    metadata.insert<float>("scaling_median", scaling.scaling_median());
    metadata.insert<float>("scaling_med_abs_dev", scaling.scaling_med_abs_dev());
    metadata.insert<float>("pt_median", scaling.pt_median());
    metadata.insert<float>("ptsd", scaling.ptsd());
    metadata.insert<float>("adapter_max", scaling.adapter_max());
    metadata.insert<bool>("pt_detect_success", scaling.pt_detect_success());
    // Written only when sent, so any scaling_version the metadata already holds stays.
    if (scaling.scaling_version() != nullptr) {
        put_text(metadata, "scaling_version", scaling.scaling_version());
    }
}

void put_base_mod_keys(const tavik_ipc::BaseModData* base_mods, Metadata& metadata) {
    // An absent table reads as an empty one, so alphabet and long names are written in either
    // case.
    const auto& mods = table_or_empty(base_mods);
    put_text(metadata, "base_mod_alphabet", mods.alphabet());
    put_text(metadata, "base_mod_long_names", mods.long_names());
    // Without results an earlier context stays.
    if (base_mods != nullptr) {
        put_text(metadata, "base_mod_context", mods.context());
    }
}

// The duration the client gave the read: what bounds every size the server announces.
std::uint64_t duration_sent(const interfaces::ReadHolder& submitted, std::uint64_t returned_duration) {
    std::uint64_t* duration = nullptr;
    // Prefers the submitted read's own duration key; if it cannot be extracted, the server's
    // returned duration is used and the bounds then rest on the server's figure.
    return submitted.metadata.extract("duration", duration) && duration != nullptr ? *duration : returned_duration;
}

std::string inconsistent(std::uint64_t read_tag, const std::string& problem) {
    return "Returned read disagrees with what the server sent for read " + std::to_string(read_tag) + ": " + problem;
}

// Used for both what arrived and what was expected in the unexpected-block message.
std::string block_identity(std::uint64_t read_tag, std::uint64_t sub_tag, std::uint64_t block_index) {
    return "read tag " + std::to_string(read_tag) + ", sub tag " + std::to_string(sub_tag) + ", block index " +
           std::to_string(block_index);
}

// Fetches and takes blocks 1 to num_blocks - 1 of the read. False with `error_state` set.
bool take_further_blocks(const tavik_ipc::ReadBlockData& first, const std::string& strand_id,
                         const CalledReadSettings& settings, const NextBlockExchange& next_block,
                         CalledReadAssembly& assembly, ErrorState& error_state) {
    // Starts from the first block's index, and each further block must carry the next one. With
    // first index 0 and num_blocks 3, the replies must be blocks 1 and 2, in that order.
    std::uint64_t block_index = first.block_index();
    // A num_blocks of 0 or 1 fetches nothing.
    for (std::uint32_t i = 1; i < first.num_blocks(); ++i) {
        // Each request names only the connection, read tag and strand id; the reply decides which
        // block comes back, and it is checked below.
        ipc_tools::Message request(ipc_tools::GET_NEXT_CALLED_BLOCK, settings.connection_id, first.read_tag(),
                                   strand_id);
        ipc_tools::Message reply;
        ErrorState exchange_error;
        // The exchange's own error is passed on unchanged and not traced here.
        if (!next_block(request, reply, exchange_error)) {
            error_state = exchange_error;
            return false;
        }
        const ipc_tools::MessageType kind = reply.get_type();
        // Any reply kind other than RETURN_NEXT_CALLED_BLOCK is handled like a reply without a
        // block.
        const tavik_ipc::ReadBlockData* next =
                kind == ipc_tools::RETURN_NEXT_CALLED_BLOCK ? reply.get_message_data()->content_as_ReadBlockData()
                                                            : nullptr;
        if (next == nullptr) {
            fail(error_state, ConnectionError::invalid_response,
                 "Failed to get next block from server, invalid reply: " + ipc_tools::message_type_as_string(kind));
            write_trace(error_state.message);
            return false;
        }
        // Incremented before comparing, so the expected index is the one for this iteration.
        ++block_index;
        // Read tag and sub tag must match the first block, which keeps blocks of another read or
        // sub-read out of this assembly.
        if (next->read_tag() != first.read_tag() || next->sub_tag() != first.sub_tag() ||
            next->block_index() != block_index) {
            fail_traced(error_state, ConnectionError::invalid_response,
                        "Failed to get next block from server, unexpected block: " +
                                block_identity(next->read_tag(), next->sub_tag(), next->block_index()) +
                                "; expected " + block_identity(first.read_tag(), first.sub_tag(), block_index));
            return false;
        }
        std::string problem;
        // A reply without a called block is checked as an empty one rather than refused here.
        if (!assembly.add_block(table_or_empty(next->called_block()), problem)) {
            fail_traced(error_state, ConnectionError::bad_reply, inconsistent(first.read_tag(), problem));
            return false;
        }
    }
    return true;
}

// The read-level, first-block, scaling, barcode and base-modification keys of a read whose
// blocks all decoded.
void put_result_keys(const tavik_ipc::ReadBlockData& block, const tavik_ipc::CalledBlockData& first,
                     std::uint64_t rle_count, bool with_events, Metadata& metadata) {
    // The optional strand keys are written only when sent, so values already in the metadata
    // survive their absence.
    put_text(metadata, "strand_id", block.strand_id());
    if (block.duplex_strand_1() != nullptr) {
        put_text(metadata, "duplex_strand_1", block.duplex_strand_1());
    }
    if (block.duplex_strand_2() != nullptr) {
        put_text(metadata, "duplex_strand_2", block.duplex_strand_2());
    }
    // Both calls take the block's returned duration, not the duration the read was submitted with.
    put_read_keys(block, block.duration(), metadata);
    put_first_block_keys(first, block.duration(), rle_count, metadata);
    if (first.scaling() != nullptr) {
        put_scaling_keys(*first.scaling(), metadata);
    }
    if (first.barcode_results() != nullptr) {
        write_barcode_results(*first.barcode_results(), metadata);
    }
    // Base-modification keys follow the events setting, as the assembly's probabilities do.
    if (with_events) {
        put_base_mod_keys(first.base_mods(), metadata);
    }
}

}  // namespace

bool decode_called_result(ReadBuffer& buffer, const tavik_ipc::ReadBlockData& block,
                          const CalledReadSettings& settings, const NextBlockExchange& next_block,
                          interfaces::ReadHolder& result, ErrorState& error_state) {
    const std::uint64_t read_tag = block.read_tag();
    const std::uint64_t sub_tag = block.sub_tag();
    const interfaces::ReadHolder* submitted = buffer.get_submitted_read_holder(read_tag);
    // A reply whose read tag has no submitted read is refused before anything else in the block is
    // read.
    if (submitted == nullptr) {
        return fail_traced(error_state, ConnectionError::bad_reply,
                           "Returned read does not belong to this client: " + std::to_string(read_tag));
    }
    const std::uint64_t duration = block.duration();
    // A zero returned duration stops the decode even when the submitted read holds its own
    // duration.
    if (duration == 0) {
        return fail_traced(error_state, ConnectionError::failed,
                           "Duration metadata missing for submitted read: " + std::to_string(read_tag));
    }

    // Everything that can fail comes first, gathered apart, so that a failure leaves the read
    // as it was. The alignment keys are read from the table the read ends up with, which is
    // one it already holds, if any.
    const auto& first = table_or_empty(block.called_block());
    const bool with_events = !settings.disable_events;
    std::string problem;
    interfaces::ReadHolder alignments;
    // Alignments are decoded only when the first block carries at least one. The holder starts
    // with a copy of the read's existing alignment entry, so decoding works from what the read
    // already has.
    if (first.alignments() != nullptr && first.alignments()->size() > 0) {
        const auto held = submitted->datasets.find(dataset::align_results);
        if (held != submitted->datasets.end()) {
            alignments.datasets.emplace(dataset::align_results, held->second);
        }
        // Alignment failures are reported with decode_alignments' own text and are not traced.
        if (!decode_alignments(*first.alignments(), alignments, problem)) {
            return fail(error_state, ConnectionError::bad_reply, problem);
        }
    }
    CalledReadAssembly assembly(with_events, settings.pull_state_data);
    // Counts are bounded by the duration the client sent, when the read holds one.
    if (!assembly.start(first, duration_sent(*submitted, duration), problem)) {
        return fail_traced(error_state, ConnectionError::bad_reply, inconsistent(read_tag, problem));
    }
    // Further blocks are fetched only after start has placed the first block's share, since each
    // block is written at the offset its predecessors leave.
    if (!take_further_blocks(block, text_of(block.strand_id()), settings, next_block, assembly, error_state)) {
        return false;
    }
    if (!assembly.check_complete(problem)) {
        return fail_traced(error_state, ConnectionError::bad_reply, inconsistent(read_tag, problem));
    }

    // A sub-read starts as a copy of its read as passed; a read gains only its results. Every
    // key replaces, every dataset only joins. The keys are written into a copy of the read's
    // own metadata that later takes its place (the read's few keys are copied, rather than the
    // forty or so results merged in one by one).
    interfaces::ReadHolder gathered;
    // A non-zero sub tag builds a whole new record from the submitted read. Tag 0 takes only the
    // tag and a copy of the metadata, with no datasets, so only new datasets are handed over.
    if (sub_tag != 0) {
        gathered = make_sub_read(*submitted, sub_tag);
    } else {
        gathered.read_tag = read_tag;
        gathered.metadata = submitted->metadata;
    }
    // Zero unless events are taken and the trace is run-length; an absent run-length table reads
    // as zero.
    const std::uint64_t rle_count = with_events && first.trace_type() == tavik_ipc::TraceData_RleTraceData
                                            ? table_or_empty(first.trace_as_RleTraceData()).rle_count()
                                            : 0;
    // Result keys are written first, and the alignment keys are merged in after them.
    put_result_keys(block, first, rle_count, with_events, gathered.metadata);
    gathered.metadata.merge(alignments.metadata);
    // try_emplace keeps any dataset already present, so a key gathered earlier is not replaced.
    for (auto& entry : alignments.datasets) {
        gathered.datasets.try_emplace(entry.first, std::move(entry.second));
    }
    // Called last and only after check_complete, because it hands the assembly's buffers over.
    assembly.move_into(gathered.datasets);
    result = std::move(gathered);
    return true;
}

interfaces::ReadHolder* write_called_result(ReadBuffer& buffer, interfaces::ReadHolder& result) {
    if (result.sub_tag != 0) {
        // Sub-reads go to the buffer as a new record whole; the merge below applies only to
        // submitted reads.
        return buffer.add_temp_sub_read(result);
    }
    interfaces::ReadHolder* read = buffer.get_submitted_read_holder(result.read_tag);
    TAVIK_EXPECTS(read != nullptr, "a decoded result is written only into a submitted read");
    // The swap replaces the read's metadata wholesale with the prepared copy, and leaves result
    // holding the old metadata.
    read->metadata.swap(result.metadata);
    // Datasets the read already has are kept; only keys it lacks join.
    for (auto& entry : result.datasets) {
        read->datasets.try_emplace(entry.first, std::move(entry.second));
    }
    return read;
}

interfaces::ReadHolder* decode_called_read(ReadBuffer& buffer, const tavik_ipc::ReadBlockData& block,
                                           const CalledReadSettings& settings, const NextBlockExchange& next_block,
                                           ErrorState& error_state) {
    interfaces::ReadHolder result;
    if (!decode_called_result(buffer, block, settings, next_block, result, error_state)) {
        return nullptr;
    }
    return write_called_result(buffer, result);
}

interfaces::ReadHolder* ReadProcessingProtocol::process_read_message(RequestBrokerAdapter* request_broker,
                                                                     const tavik_ipc::ReadBlockData* block) {
    interfaces::ReadHolder result;
    if (!decode_result(request_broker, block, result)) {
        return nullptr;
    }
    return write_called_result(*m_read_buffer, result);
}

bool ReadProcessingProtocol::decode_result(RequestBrokerAdapter* request_broker, const tavik_ipc::ReadBlockData* block,
                                           interfaces::ReadHolder& result) {
    TAVIK_EXPECTS(m_read_buffer != nullptr && block != nullptr,
                  "process_read_message requires a read buffer and a block");
    const CalledReadSettings settings{m_disable_events, m_pull_state_data, m_connection_id};
    // The broker pointer is captured by value. A null broker is reported only when a further block
    // is needed, so a single-block read decodes without one.
    const NextBlockExchange exchange = [request_broker](ipc_tools::Message& request, ipc_tools::Message& reply,
                                                        ErrorState& error) {
        if (request_broker == nullptr) {
            error = ErrorState{ConnectionError::failed, "No connection to fetch the next called block on"};
            return false;
        }
        if (request_broker->send_request(request, reply)) {
            return true;
        }
        // On a failed send, the broker's own error state is copied out.
        error = request_broker->error_state();
        return false;
    };
    // Failures are recorded in the protocol's m_error_state.
    return decode_called_result(*m_read_buffer, *block, settings, exchange, result, m_error_state);
}

}  // namespace basecall_service
