#include "standin_server/reply_frames.h"

#include <algorithm>

namespace standin_server::frames {

namespace {

namespace fb = flatbuffers;
using namespace tavik_ipc;

// Trace values per step in a flip-flop trace: a block with steps [10, 20) sends trace values [80,
// 160).
constexpr std::size_t TRACE_COLUMNS = 8;
// A foreign_block fault adds this to the read tag, sub tag or block index of every later block.
constexpr uint32_t FOREIGN_STEP = 1000;
constexpr uint32_t RESERVED_8 = 0x5eed0008;  // what a server sends in fields the client skips
constexpr uint32_t RESERVED_9 = 0x5eed0009;
// finish stamps this version on every frame.
const ProtocolVersion PROTOCOL_VERSION{16, 0, 0};

// An offset of 0 for the content gives a message that has only a type, as without_content builds.
Frame finish(fb::FlatBufferBuilder& builder, Content type, fb::Offset<void> content) {
    const auto root = CreateMessageData(builder, &PROTOCOL_VERSION, 0, type, content);
    FinishMessageDataBuffer(builder, root);
    return Frame(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// The builder of read results, one per thread and kept between replies: a
// result of a long read needs a large buffer, and taking fresh pages for it on
// every pull costs more than building the reply.
fb::FlatBufferBuilder& result_builder() {
    // The builder starts at 64 KiB and keeps whatever size it grew to for later replies.
    thread_local fb::FlatBufferBuilder builder(64 * 1024);
    // Clear empties the buffer but keeps its memory. A reference taken earlier is therefore reset
    // by the next call, so the frame built with it must be finished first.
    builder.Clear();
    return builder;
}

// Serializes values[begin, end) after clamping both ends to the vector, so a range past the end
// gives fewer values or none. With 5 values, [3, 9) gives 2 values and [7, 9) gives an empty
// vector.
template <typename T>
fb::Offset<fb::Vector<T>> slice(fb::FlatBufferBuilder& builder, const std::vector<T>& values, std::size_t begin,
                                std::size_t end) {
    end = std::min(end, values.size());
    begin = std::min(begin, end);
    return builder.CreateVector(values.data() + begin, end - begin);
}

// The letters of `text` in [begin, end) as a byte vector, without an intermediate copy.
fb::Offset<fb::Vector<uint8_t>> byte_slice(fb::FlatBufferBuilder& builder, const std::string& text, std::size_t begin,
                                           std::size_t end) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    return builder.CreateVector(reinterpret_cast<const uint8_t*>(text.data()) + begin, end - begin);
}

// Uses the same clamping as slice, for a string field.
fb::Offset<fb::String> text_slice(fb::FlatBufferBuilder& builder, const std::string& text, std::size_t begin,
                                  std::size_t end) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    return builder.CreateString(text.data() + begin, end - begin);
}

// An empty text is left out.
const char* text_or_absent(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Returns a null offset for an absent match, which leaves the field out of the parent table.
fb::Offset<BarcodeResults> end_match(fb::FlatBufferBuilder& builder, const std::optional<EndMatch>& match) {
    if (!match) {
        return 0;
    }
    return CreateBarcodeResultsDirect(builder, match->id.c_str(), match->refseq.c_str(), match->foundseq.c_str(),
                                      match->score, match->index);
}

fb::Offset<BarcodeMidDetectResults> mid_match(fb::FlatBufferBuilder& builder, const std::optional<MidMatch>& match) {
    if (!match) {
        return 0;
    }
    return CreateBarcodeMidDetectResultsDirect(builder, match->id.c_str(), match->score, match->end_index);
}

// Builds every child table before CreateBarcodeArrangementResultsDirect starts the parent, because
// a FlatBuffers table cannot be built while another one is open. The LAMP table exists only when a
// LAMP barcode id is set.
fb::Offset<BarcodeArrangementResults> barcode(fb::FlatBufferBuilder& builder, const BarcodeOutcome& outcome) {
    const auto front = end_match(builder, outcome.front);
    const auto rear = end_match(builder, outcome.rear);
    const auto mid_front = mid_match(builder, outcome.mid_front);
    const auto mid_rear = mid_match(builder, outcome.mid_rear);
    fb::Offset<LampDetectResults> lamp = 0;
    if (outcome.lamp_barcode_id) {
        lamp = CreateLampDetectResultsDirect(builder, outcome.lamp_barcode_id->c_str(), outcome.lamp_barcode_score,
                                             text_or_absent(outcome.lamp_target_id), outcome.lamp_target_score);
    }
    const auto adapter_front = end_match(builder, outcome.adapter_front);
    const auto adapter_rear = end_match(builder, outcome.adapter_rear);
    const auto adapter_mid = mid_match(builder, outcome.adapter_mid);
    const auto primer_front = end_match(builder, outcome.primer_front);
    const auto primer_rear = end_match(builder, outcome.primer_rear);
    return CreateBarcodeArrangementResultsDirect(
        builder, outcome.trim_front, outcome.trim_rear, text_or_absent(outcome.full_arrangement),
        text_or_absent(outcome.arrangement), text_or_absent(outcome.kit), text_or_absent(outcome.variant),
        outcome.score, front, rear, mid_front, mid_rear, text_or_absent(outcome.front_id_inner),
        outcome.front_score_inner, text_or_absent(outcome.rear_id_inner),
        outcome.rear_score_inner, lamp, adapter_front, adapter_rear, adapter_mid, primer_front, primer_rear);
}

// Builds one table per alignment, in the order given. An empty list still gives an empty vector
// rather than an absent field.
fb::Offset<fb::Vector<fb::Offset<AlignmentResults>>> alignments(fb::FlatBufferBuilder& builder,
                                                                const std::vector<AlignmentOutcome>& outcomes) {
    std::vector<fb::Offset<AlignmentResults>> tables;
    for (const AlignmentOutcome& a : outcomes) {
        tables.push_back(CreateAlignmentResultsDirect(
            builder, a.genome.c_str(), a.genome_start, a.genome_end, a.strand_start, a.strand_end, a.num_events,
            a.num_insertions, a.num_deletions, a.num_aligned, a.num_correct, a.coverage, a.identity, a.accuracy,
            a.strand_score, a.sam_record.c_str(), a.bed_hits, a.bed_lines.c_str(), static_cast<int8_t>(a.direction),
            a.mapping_quality, a.is_secondary, a.is_supplementary));
    }
    return builder.CreateVector(tables);
}

// One block's share of a read: steps [step_begin, step_end) and the bases called in them.
struct BlockShare {
    // Decides whether the block carries whole-read values, alignments, the mod alphabet and the
    // RLE total.
    bool first = true;
    uint32_t index = 0;
    uint32_t num_blocks = 1;
    std::size_t step_begin = 0, step_end = 0, base_begin = 0, base_end = 0;
};

// Returns the trace's union type and table for one block. Nothing is sent without events or when
// the config has no trace. Flip-flop traces are cut by steps, RLE traces by bases.
std::pair<TraceData, fb::Offset<void>> trace(fb::FlatBufferBuilder& builder, const ReadResult& result,
                                             const BlockShare& share, const Defects& defects) {
    const CalledRead& call = result.call;
    if (!result.with_events || result.config->trace == TraceKind::none) {
        return {TraceData_NONE, 0};
    }
    if (defects.omit == "trace") {
        // The kind is named, its table left out.
        return {result.config->trace == TraceKind::flipflop ? TraceData_FlipFlopTraceData : TraceData_RleTraceData, 0};
    }
    if (result.config->trace == TraceKind::flipflop) {
        const auto moves = slice(builder, call.moves, share.step_begin, share.step_end);
        const auto values =
            slice(builder, call.trace, share.step_begin * TRACE_COLUMNS, share.step_end * TRACE_COLUMNS);
        return {TraceData_FlipFlopTraceData, CreateFlipFlopTraceData(builder, moves, values).Union()};
    }
    // The RLE vectors run in parallel per base, so all are cut with the same base range; omitting
    // rle_bases drops only the letters.
    const auto bases =
        defects.omit == "rle_bases" ? 0 : byte_slice(builder, call.sequence, share.base_begin, share.base_end);
    const auto scale = slice(builder, call.rle_scale, share.base_begin, share.base_end);
    const auto shape = slice(builder, call.rle_shape, share.base_begin, share.base_end);
    const auto weight = slice(builder, call.rle_weight, share.base_begin, share.base_end);
    const auto index = slice(builder, call.base_steps, share.base_begin, share.base_end);
    const auto runlength = slice(builder, call.rle_runlength, share.base_begin, share.base_end);
    // The total base count goes in the first block only, and later blocks send 0. The rle_count
    // defect halves it by integer division, so 101 bases report 50.
    auto count = share.first ? static_cast<uint32_t>(call.sequence.size()) : 0U;
    if (defects.beyond_totals == "rle_count") {
        count /= 2;
    }
    return {TraceData_RleTraceData,
            CreateRleTraceData(builder, count, bases, scale, shape, weight, index, runlength).Union()};
}

// Cuts the modification probabilities by base, with one column per alphabet letter. With an
// alphabet of 2 and bases [5, 9), it sends probabilities [10, 18). Later blocks send only these,
// leaving the alphabet, names and context out.
fb::Offset<BaseModData> base_mods(fb::FlatBufferBuilder& builder, const ReadResult& result, const BlockShare& share,
                                  const Defects& defects) {
    const BasecallConfig& config = *result.config;
    if (!result.with_events || config.mod_alphabet.empty()) {
        return 0;
    }
    const std::size_t columns = config.mod_alphabet.size();
    const auto probs = defects.omit == "mod_probs"
                           ? 0
                           : slice(builder, result.call.mod_probs, share.base_begin * columns, share.base_end * columns);
    if (!share.first) {
        return CreateBaseModData(builder, 0, 0, 0, probs);
    }
    const auto alphabet = builder.CreateString(config.mod_alphabet);
    const auto long_names = builder.CreateString(config.mod_long_names);
    const auto context = builder.CreateString(config.mod_context);
    return CreateBaseModData(builder, alphabet, long_names, context, probs);
}

// The values of the whole read, which only its first block carries; a later
// block keeps the zeros, which leave the fields out.
struct WholeRead {
    uint32_t total_moves = 0, sequence_length = 0, state_size = 0;
    float call_score = 0.0f, mean_qscore = 0.0f, stay_prob = 0.0f, step_prob = 0.0f, skip_prob = 0.0f;
    float median = 0.0f, med_abs_dev = 0.0f;
    uint32_t label_length = 0, model_stride = 0, trimmed_samples = 0;
    fb::Offset<ScalingData> scaling = 0;
    fb::Offset<BarcodeArrangementResults> barcode = 0;
};

// Gathers the whole-read values and builds the scaling table, plus the barcode table when there is
// one. A beyond_totals defect halves either total_moves or sequence_length, never both; 7 moves
// report 3.
WholeRead whole_read(fb::FlatBufferBuilder& builder, const ReadResult& result, const Defects& defects) {
    const CalledRead& call = result.call;
    const BasecallConfig& config = *result.config;
    const ScalingOutcome& s = result.scaling;
    WholeRead whole;
    whole.total_moves = call.steps;
    whole.sequence_length = static_cast<uint32_t>(call.sequence.size());
    if (defects.beyond_totals == "total_moves") {
        whole.total_moves /= 2;
    } else if (defects.beyond_totals == "sequence_length") {
        whole.sequence_length /= 2;
    }
    whole.state_size = config.state_size;
    whole.call_score = call.call_score;
    whole.mean_qscore = call.mean_qscore;
    whole.stay_prob = call.stay_prob;
    whole.step_prob = call.step_prob;
    whole.skip_prob = call.skip_prob;
    whole.median = call.median;
    whole.med_abs_dev = call.med_abs_dev;
    whole.label_length = config.label_length;
    whole.model_stride = config.model_stride;
    whole.trimmed_samples = call.trimmed_samples;
    whole.scaling = CreateScalingDataDirect(builder, s.median, s.med_abs_dev, s.pt_median, s.ptsd, s.adapter_max,
                                            s.pt_detect_success, s.version.c_str());
    if (result.barcode) {
        whole.barcode = barcode(builder, *result.barcode);
    }
    return whole;
}

// Builds one block's called data. The sequence, qualities, trace, mods and state are cut by the
// share, and the whole-read values come only in the first block. Every string and vector is
// created before CreateCalledBlockData opens the table.
fb::Offset<CalledBlockData> called_block(fb::FlatBufferBuilder& builder, const ReadResult& result,
                                         const BlockShare& share, const Defects& defects) {
    const CalledRead& call = result.call;
    const BasecallConfig& config = *result.config;
    const auto omitted = [&](const char* field) { return defects.omit == field; };
    const auto sequence = omitted("sequence") ? 0 : text_slice(builder, call.sequence, share.base_begin, share.base_end);
    const auto qstring = omitted("qstring") ? 0 : text_slice(builder, call.qstring, share.base_begin, share.base_end);
    const auto basecall_type = omitted("basecall_type") ? 0 : builder.CreateString(config.basecall_type);
    const auto model_version = omitted("model_version_id") ? 0 : builder.CreateString(config.model_version_id);
    const auto [trace_type, trace_value] = trace(builder, result, share, defects);
    const auto mods = base_mods(builder, result, share, defects);
    fb::Offset<fb::Vector<float>> state = 0;
    // State is sent only when the pull asked for it and the config has state, with state_size
    // floats per step.
    if (result.with_state && config.state_size > 0) {
        state = slice(builder, call.state, share.step_begin * config.state_size, share.step_end * config.state_size);
    }
    // A later block gets an empty alignments vector instead of the read's alignments, unless the
    // field is omitted entirely.
    static const std::vector<AlignmentOutcome> NO_ALIGNMENTS;
    const auto aligned =
        omitted("alignments") ? 0 : alignments(builder, share.first ? result.alignments : NO_ALIGNMENTS);
    const WholeRead whole = share.first ? whole_read(builder, result, defects) : WholeRead{};
    // Every block sends its own step count.
    const auto block_moves = static_cast<uint32_t>(share.step_end - share.step_begin);
    return CreateCalledBlockData(builder, whole.total_moves, block_moves, whole.sequence_length, whole.state_size,
                                 whole.call_score, whole.mean_qscore, whole.stay_prob, whole.step_prob, whole.skip_prob,
                                 whole.median, whole.med_abs_dev, whole.label_length, whole.model_stride,
                                 whole.trimmed_samples, sequence, qstring, basecall_type, whole.scaling, trace_type,
                                 trace_value, mods, state, whole.barcode, aligned, model_version);
}

// Wraps a called block into a ReadBlockData carrying the read's identity. Duplex strands are
// included only when set. The called_block defect leaves the identity with no called data.
fb::Offset<ReadBlockData> read_block(fb::FlatBufferBuilder& builder, const ReadResult& result, const BlockShare& share,
                                     ReadBlockType type, const Defects& defects) {
    const ReadIdentity& id = result.identity;
    const auto called = defects.omit == "called_block" ? 0 : called_block(builder, result, share, defects);
    const auto read_id = builder.CreateString(id.read_id);
    const auto strand_id = defects.omit == "strand_id" ? 0 : builder.CreateString(id.strand_id);
    const auto strand_1 = id.duplex_strand_1.empty() ? 0 : builder.CreateString(id.duplex_strand_1);
    const auto strand_2 = id.duplex_strand_2.empty() ? 0 : builder.CreateString(id.duplex_strand_2);
    uint32_t read_tag = id.read_tag, sub_tag = id.sub_tag, index = share.index;
    // The first block always keeps the real identity; foreign values appear only in later blocks.
    if (!share.first) {
        // A further block that names another read, sub-read or position.
        read_tag += defects.foreign == "read_tag" ? FOREIGN_STEP : 0;
        sub_tag += defects.foreign == "sub_tag" ? FOREIGN_STEP : 0;
        index += defects.foreign == "block_index" ? FOREIGN_STEP : 0;
    }
    const float no_daq_value = 0.0f;  // a called block carries no acquisition values
    return CreateReadBlockData(builder, type, read_tag, index, share.num_blocks, id.duration, no_daq_value,
                               no_daq_value, read_id, 0, called, 0, sub_tag, strand_id, id.start_time, id.num_events,
                               0, strand_1, strand_2);
}

// Cuts a result into blocks of steps_per_block steps, where 0 puts every step in one block. With
// 25 steps and 10 per block, the ranges are [0,10), [10,20) and [20,25). Each block gets the bases
// whose step in base_steps falls in its range, found by lower_bound, which needs base_steps
// ascending. With base_steps {0, 3, 12, 21}, the second block gets base 2 only.
std::vector<BlockShare> shares_of(const ReadResult& result, uint32_t steps_per_block) {
    const CalledRead& call = result.call;
    const std::size_t steps = call.steps;
    // max(steps, 1) keeps the divisor above zero, so a read with no steps still yields one empty
    // block.
    const std::size_t per_block = steps_per_block == 0 ? std::max<std::size_t>(steps, 1) : steps_per_block;
    const std::size_t count = std::max<std::size_t>(1, (steps + per_block - 1) / per_block);
    std::vector<BlockShare> shares;
    for (std::size_t b = 0; b < count; ++b) {
        BlockShare share;
        share.first = b == 0;
        share.index = static_cast<uint32_t>(b);
        share.num_blocks = static_cast<uint32_t>(count);
        share.step_begin = std::min(b * per_block, steps);
        share.step_end = std::min(share.step_begin + per_block, steps);
        const auto steps_begin = call.base_steps.begin();
        share.base_begin = static_cast<std::size_t>(
            std::lower_bound(steps_begin, call.base_steps.end(), share.step_begin) - steps_begin);
        share.base_end = static_cast<std::size_t>(
            std::lower_bound(steps_begin, call.base_steps.end(), share.step_end) - steps_begin);
        shares.push_back(share);
    }
    return shares;
}

}  // namespace

// The text field is left out when the text is empty.
Frame simple_reply(SimpleReplyType type, uint32_t value, const std::string& text) {
    fb::FlatBufferBuilder builder(256);
    const auto text_offset = text.empty() ? fb::Offset<fb::String>() : builder.CreateString(text);
    const auto reply = CreateSimpleReplyData(builder, type, value, text_offset);
    return finish(builder, Content_SimpleReplyData, reply.Union());
}

Frame configurations(const std::vector<const BasecallConfig*>& configs) {
    fb::FlatBufferBuilder builder(1024);
    std::vector<fb::Offset<Configuration>> tables;
    for (const BasecallConfig* c : configs) {
        // An absent scale reads as 0.0 on the wire; ids 8 and 9 carry values the client skips.
        tables.push_back(CreateConfigurationDirect(
            builder, c->qscore_offset, c->qscore_scale.value_or(0.0f), c->temp_weight, c->temp_bias, c->model_stride,
            c->label_length, c->name.c_str(), text_or_absent(c->model_type), RESERVED_8, RESERVED_9,
            text_or_absent(c->model_version_id), c->int8_mode, c->duplex));
    }
    const auto list = builder.CreateVector(tables);
    // A fixed list of two strings, placed in the config message's third field.
    const auto skipped = builder.CreateVectorOfStrings(std::vector<std::string>{"standin", "skipped"});
    return finish(builder, Content_ConfigData, CreateConfigData(builder, list, 0, skipped).Union());
}

// A config message that carries only the index list, in its second field.
Frame alignment_indices(const std::vector<const AlignmentIndex*>& indices) {
    fb::FlatBufferBuilder builder(1024);
    std::vector<fb::Offset<AlignmentIndexData>> tables;
    for (const AlignmentIndex* index : indices) {
        tables.push_back(CreateAlignmentIndexDataDirect(builder, index->path.c_str(), index->sam_header().c_str()));
    }
    const auto list = builder.CreateVector(tables);
    return finish(builder, Content_ConfigData, CreateConfigData(builder, 0, list).Union());
}

Frame without_content(Content type) {
    fb::FlatBufferBuilder builder(64);
    return finish(builder, type, 0);
}

Frame empty_config_data() {
    fb::FlatBufferBuilder builder(64);
    return finish(builder, Content_ConfigData, CreateConfigData(builder).Union());
}

// The kit list goes in the config message's fourth field; the earlier fields stay absent.
Frame barcode_kits(const std::vector<BarcodeKit>& kits) {
    fb::FlatBufferBuilder builder(1024);
    std::vector<fb::Offset<BarcodeKitDefinition>> tables;
    for (const BarcodeKit& k : kits) {
        tables.push_back(CreateBarcodeKitDefinitionDirect(builder, k.kit_name.c_str(), k.is_dual, k.is_both_ends,
                                                          k.uses_barcode_12a, k.first_index, k.last_index,
                                                          k.first_inner_index, k.last_inner_index,
                                                          k.barcode_name_pattern.c_str()));
    }
    const auto list = builder.CreateVector(tables);
    return finish(builder, Content_ConfigData, CreateConfigData(builder, 0, 0, 0, list).Union());
}

// The LAMP kit list goes in the config message's fifth field; each kit's target names are created
// before its table.
Frame lamp_kits(const std::vector<LampKit>& kits) {
    fb::FlatBufferBuilder builder(1024);
    std::vector<fb::Offset<LampKitDefinition>> tables;
    for (const LampKit& k : kits) {
        const auto targets = builder.CreateVectorOfStrings(k.targets);
        tables.push_back(CreateLampKitDefinition(builder, builder.CreateString(k.kit_name), k.first_index,
                                                 k.last_index, builder.CreateString(k.barcode_name_pattern), targets));
    }
    const auto list = builder.CreateVector(tables);
    return finish(builder, Content_ConfigData, CreateConfigData(builder, 0, 0, 0, 0, list).Union());
}

// Builds one ClientStatsData per (in, out) pair in the snapshot, followed by the server's lifetime
// and period totals.
Frame statistics(const StatisticsSnapshot& snapshot) {
    fb::FlatBufferBuilder builder(512);
    std::vector<fb::Offset<ClientStatsData>> clients;
    for (const auto& [in, out] : snapshot.clients) {
        clients.push_back(CreateClientStatsData(builder, in, out));
    }
    const auto list = builder.CreateVector(clients);
    const auto stats = CreateServerStats(builder, snapshot.lifetime_reads_in, snapshot.lifetime_reads_out,
                                         snapshot.period_reads_in, snapshot.period_reads_out, list);
    return finish(builder, Content_ServerStats, stats.Union());
}

// Builds one frame per share, with the first typed RETURN_FIRST_CALLED_BLOCK. result_builder
// resets the builder for each frame, so each frame is finished before the next block starts.
std::vector<Frame> called_blocks(const ReadResult& result, uint32_t steps_per_block, const Defects& defects) {
    std::vector<Frame> blocks;
    for (const BlockShare& share : shares_of(result, steps_per_block)) {
        fb::FlatBufferBuilder& builder = result_builder();
        const auto type = share.first ? ReadBlockType_RETURN_FIRST_CALLED_BLOCK : ReadBlockType_RETURN_NEXT_CALLED_BLOCK;
        const auto block = read_block(builder, result, share, type, defects);
        blocks.push_back(finish(builder, Content_ReadBlockData, block.Union()));
    }
    return blocks;
}

// Every result goes whole into one batch frame. shares_of with 0 steps per block gives a single
// first share, so each read carries its whole-read values and all its data in one block.
Frame completed_batch(const std::vector<ReadResult>& results, const Defects& defects) {
    fb::FlatBufferBuilder& builder = result_builder();
    std::vector<fb::Offset<ReadBlockData>> blocks;
    for (const ReadResult& result : results) {
        blocks.push_back(
            read_block(builder, result, shares_of(result, 0).front(), ReadBlockType_RETURN_FIRST_CALLED_BLOCK, defects));
    }
    const auto list = builder.CreateVector(blocks);
    const auto batch = CreateReadBatchData(builder, ReadBatchType_RETURN_COMPLETED_BATCH, list);
    return finish(builder, Content_ReadBatchData, batch.Union());
}

}  // namespace standin_server::frames
