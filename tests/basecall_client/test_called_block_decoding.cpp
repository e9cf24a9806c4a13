// Decoding called reads as the stand-in server returns them: single and multi-block reads,
// flip-flop and run-length traces, state data, base modifications, barcodes, alignments with
// BED lines, events on and off, and sub-reads. The expected call is recomputed from the read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoding_fixtures.h"
#include "interfaces/read_alignment_helper.h"
#include "standin_server/deterministic_call.h"
#include "standin_server/reply_frames.h"
#include "standin_server/result_maker.h"
#include "standin_server/scenario.h"

namespace {

using namespace basecall_service;
using decoding_test::ScriptedServer;
using decoding_test::string_of;
using decoding_test::SubmittedReads;
using decoding_test::value_of;
using decoding_test::values_of;
using interfaces::ReadHolder;

// The one read every case submits. Its tag is also the value each further-block request must
// carry, as checked at the request loop.
constexpr std::uint64_t TAG = 41;
// The sample count handed to SubmittedReads together with TAG.
constexpr std::uint64_t SAMPLES = 3000;
// Passed to the decoder in CalledReadSettings. Each request for a further block must echo it back.
const std::string CONNECTION_ID = "connection-7";

struct StandinCase {
    const char* name;
    const char* config;
    bool events;         // the client takes moves, traces and base modifications
    bool state;          // the client takes state data
    bool server_events;  // the server sends them all the same
    bool server_state;
    // With 0, the result is framed as one block. With any other value, the test asserts that more
    // than one frame was produced.
    std::uint32_t steps_per_block;  // 0: one block
    const char* barcode_kit;
    const char* lamp_kit;
    const char* index;
    bool bed;
    // With 0, the whole read is called. With n, the nth piece of split_read is called (index n -
    // 1), and the decoder must return a separate sub-read holder.
    std::uint32_t sub_tag;
    // When true, all four extra detect flags follow it together in context_of. Barcode detection
    // itself depends only on whether barcode_kit is named.
    bool detect_all;  // barcodes, mid barcodes, adapters and primers; else barcodes alone
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const StandinCase& c, std::ostream* out) { *out << c.name; }

// Cases with no steps_per_block of 0 must still split into at least two frames for the read length
// used. A case that makes the call shorter would fail the ASSERT_GT in the test.
const StandinCase STANDIN_CASES[] = {
    {"flipflop_one_block", "dna_standin_fast", true, false, true, false, 0, nullptr, nullptr, nullptr, false, 0, false},
    {"flipflop_blocks_with_state", "dna_standin_fast", true, true, true, true, 37, nullptr, nullptr, nullptr, false, 0, false},
    {"mods_barcodes_alignments_bed", "dna_standin_mods", true, true, true, true, 64, "SBK-STD12", nullptr,
     "/standin/ref/two_chrom.mmi", true, 0, true},
    {"run_length_blocks_lamp", "rna_standin_rle", true, false, true, false, 29, "DBK-DUAL", "LMP-TARGETS",
     "/standin/ref/lambda.mmi", true, 0, false},
    {"events_off_state_on", "dna_standin_mods", false, true, false, true, 50, nullptr, "LMP-PLAIN", nullptr, false, 0, false},
    {"events_off_server_sends_them", "dna_standin_mods", false, false, true, true, 41, nullptr, nullptr, nullptr,
     false, 0, false},
    {"run_length_events_off", "rna_standin_rle", false, true, true, true, 20, nullptr, nullptr, nullptr, false, 0, false},
    {"sub_read", "dna_standin_fast", true, true, true, true, 30, "SBK-STD12", nullptr, "/standin/ref/lambda.mmi",
     true, 2, true},
};

// Rebuilds what the server would have received for the submitted read. Each value_of result is
// dereferenced, so read_id, strand_id, duration, daq_offset and daq_scaling must all be present in
// the read's metadata.
standin_server::ReceivedRead received_of(const ReadHolder& read) {
    standin_server::ReceivedRead received;
    received.identity.read_tag = static_cast<std::uint32_t>(read.read_tag);
    received.identity.read_id = *value_of<std::string>(read, "read_id");
    received.identity.strand_id = *value_of<std::string>(read, "strand_id");
    received.identity.duration = static_cast<std::uint32_t>(*value_of<std::uint64_t>(read, "duration"));
    // These two fixed values have no source in the read. The decode test expects them back
    // unchanged as start_time and num_corvane_events.
    received.identity.start_time = 123456789;
    received.identity.num_events = 77;
    received.calibration.daq_offset = *value_of<float>(read, "daq_offset");
    received.calibration.daq_scaling = *value_of<float>(read, "daq_scaling");
    // at() throws if the read holds no raw_data dataset. The int16 samples are copied out element
    // by element into the received signal.
    const auto& raw = read.datasets.at(dataset::raw_data);
    const auto* samples = raw.get_data<std::int16_t>();
    received.signal.assign(samples, samples + raw.get_size());
    return received;
}

class StandinDecoding : public ::testing::TestWithParam<StandinCase> {
protected:
    // Each test gets fresh reads and a fresh standard scenario, so cases share no buffer or
    // sub-read records.
    StandinDecoding() : reads({TAG}, SAMPLES), scenario(standin_server::Scenario::standard()) {}

    // Maps a case onto the context make_result uses. Each kit or index name is looked up only when
    // given; otherwise the pointer stays nullptr, and make_result receives no kit or index.
    standin_server::ResultContext context_of(const StandinCase& c) const {
        standin_server::ResultContext context;
        context.config = scenario.find_config(c.config);
        context.barcode_kit = c.barcode_kit ? scenario.find_barcode_kit(c.barcode_kit) : nullptr;
        context.lamp_kit = c.lamp_kit ? scenario.find_lamp_kit(c.lamp_kit) : nullptr;
        context.index = c.index ? scenario.find_index(c.index) : nullptr;
        context.bed_loaded = c.bed;
        context.detect_barcodes = c.barcode_kit != nullptr;
        // The chained assignment sets mid barcodes, adapter, mid adapter and primer detection all
        // to detect_all in one step.
        context.detect_mid_barcodes = context.detect_adapter = context.detect_mid_adapter = context.detect_primer =
                c.detect_all;
        // The server-side flags are used here, not the client's events and state, because the
        // server decides what it sends regardless of what the client will keep.
        context.with_events = c.server_events;
        context.with_state = c.server_state;
        return context;
    }

    SubmittedReads reads;
    standin_server::Scenario scenario;
    ScriptedServer server;
};

// A match the server did not send is compared against a default-constructed EndMatch. Absent
// matches must therefore decode to default values rather than be skipped. Front matches store
// their index under "_begin_index" and rear matches under "_end_index". The found-sequence length
// is derived from the string's size.
void expect_end_match(const ReadHolder& read, const std::string& prefix,
                      const std::optional<standin_server::EndMatch>& sent, const std::string& index_key) {
    SCOPED_TRACE(prefix);
    const standin_server::EndMatch match = sent.value_or(standin_server::EndMatch{});
    EXPECT_EQ(value_of<std::string>(read, prefix + "_id"), match.id);
    EXPECT_EQ(value_of<float>(read, prefix + "_score"), match.score);
    EXPECT_EQ(value_of<std::string>(read, prefix + "_refseq"), match.refseq);
    EXPECT_EQ(value_of<std::string>(read, prefix + "_foundseq"), match.foundseq);
    EXPECT_EQ(value_of<std::int32_t>(read, prefix + "_foundseq_length"),
              static_cast<std::int32_t>(match.foundseq.size()));
    // index_key is appended to the prefix. For example, "barcode_front" with "_begin_index" gives
    // the key "barcode_front_begin_index".
    EXPECT_EQ(value_of<std::int32_t>(read, prefix + index_key), match.index);
}

// The same default-on-absence rule as expect_end_match, for the mid matches, which carry only an
// id, a score and an end index.
void expect_mid_match(const ReadHolder& read, const std::string& prefix,
                      const std::optional<standin_server::MidMatch>& sent) {
    SCOPED_TRACE(prefix);
    const standin_server::MidMatch match = sent.value_or(standin_server::MidMatch{});
    EXPECT_EQ(value_of<std::string>(read, prefix + "_id"), match.id);
    EXPECT_EQ(value_of<float>(read, prefix + "_score"), match.score);
    EXPECT_EQ(value_of<std::int32_t>(read, prefix + "_end_index"), match.end_index);
}

// Checks every barcode, lamp, adapter and primer key the decoder writes from one BarcodeOutcome.
// Only lamp_barcode_id is optional on the sent side; when absent, the read must hold an empty
// string.
void expect_barcodes(const ReadHolder& read, const standin_server::BarcodeOutcome& b) {
    EXPECT_EQ(value_of<std::int32_t>(read, "trim_front"), b.trim_front);
    EXPECT_EQ(value_of<std::int32_t>(read, "trim_rear"), b.trim_rear);
    EXPECT_EQ(value_of<float>(read, "barcode_score"), b.score);
    EXPECT_EQ(value_of<std::string>(read, "barcode_full_arrangement"), b.full_arrangement);
    EXPECT_EQ(value_of<std::string>(read, "barcode_kit"), b.kit);
    EXPECT_EQ(value_of<std::string>(read, "barcode_arrangement"), b.arrangement);
    EXPECT_EQ(value_of<std::string>(read, "barcode_variant"), b.variant);
    expect_end_match(read, "barcode_front", b.front, "_begin_index");
    expect_end_match(read, "barcode_rear", b.rear, "_end_index");
    EXPECT_EQ(value_of<std::string>(read, "barcode_front_id_inner"), b.front_id_inner);
    EXPECT_EQ(value_of<float>(read, "barcode_front_score_inner"), b.front_score_inner);
    EXPECT_EQ(value_of<std::string>(read, "barcode_rear_id_inner"), b.rear_id_inner);
    EXPECT_EQ(value_of<float>(read, "barcode_rear_score_inner"), b.rear_score_inner);
    expect_mid_match(read, "barcode_mid_front", b.mid_front);
    expect_mid_match(read, "barcode_mid_rear", b.mid_rear);
    EXPECT_EQ(value_of<std::string>(read, "lamp_barcode_id"), b.lamp_barcode_id.value_or(""));
    EXPECT_EQ(value_of<float>(read, "lamp_barcode_score"), b.lamp_barcode_score);
    EXPECT_EQ(value_of<std::string>(read, "lamp_target_id"), b.lamp_target_id);
    EXPECT_EQ(value_of<float>(read, "lamp_target_score"), b.lamp_target_score);
    expect_mid_match(read, "adapter_mid", b.adapter_mid);
    expect_end_match(read, "adapter_front", b.adapter_front, "_begin_index");
    expect_end_match(read, "adapter_rear", b.adapter_rear, "_end_index");
    expect_end_match(read, "primer_front", b.primer_front, "_begin_index");
    expect_end_match(read, "primer_rear", b.primer_rear, "_end_index");
}

// With no alignments, the read must hold neither the table nor the SAM or genome keys. Otherwise
// the table rebuilt from the read must have one row per sent alignment, in the same order.
void expect_alignments(const ReadHolder& read, const std::vector<standin_server::AlignmentOutcome>& alignments) {
    if (alignments.empty()) {
        EXPECT_EQ(read.datasets.count(dataset::align_results), 0U);
        EXPECT_FALSE(read.metadata.exists("alignment_sam_record"));
        EXPECT_FALSE(read.metadata.exists("alignment_genome"));
        return;
    }
    // The table is rebuilt through the same helper callers use, so the check covers the layout
    // that helper expects and not only the raw dataset.
    const auto table = interfaces::ReadAlignmentHelper::create_alignment_table_from_read_holder(read);
    ASSERT_EQ(table.get_num_rows(), alignments.size());
    std::string sam;
    std::string bed;
    for (std::size_t row = 0; row < alignments.size(); ++row) {
        const auto& a = alignments[row];
        SCOPED_TRACE("row " + std::to_string(row));
        // Genome is a fixed-width character field inside each row. Its address is the buffer start
        // plus row times row size plus the field offset, and std::string reads it up to the first
        // NUL.
        const char* genome = table.get_buffer() + row * table.get_row_size() + table.get_field("Genome").offset;
        EXPECT_EQ(std::string(genome), a.genome);
        EXPECT_EQ(table.view_field<signed char>("Direction")[row], a.direction);
        EXPECT_EQ(table.view_field<int>("GenomeStart")[row], a.genome_start);
        EXPECT_EQ(table.view_field<int>("GenomeEnd")[row], a.genome_end);
        EXPECT_EQ(table.view_field<int>("StrandStart")[row], a.strand_start);
        EXPECT_EQ(table.view_field<int>("StrandEnd")[row], a.strand_end);
        EXPECT_EQ(table.view_field<int>("NumEvents")[row], a.num_events);
        EXPECT_EQ(table.view_field<int>("NumInsertions")[row], a.num_insertions);
        EXPECT_EQ(table.view_field<int>("NumDeletions")[row], a.num_deletions);
        EXPECT_EQ(table.view_field<int>("NumAligned")[row], a.num_aligned);
        EXPECT_EQ(table.view_field<int>("NumCorrect")[row], a.num_correct);
        EXPECT_EQ(table.view_field<float>("Coverage")[row], a.coverage);
        EXPECT_EQ(table.view_field<float>("Identity")[row], a.identity);
        EXPECT_EQ(table.view_field<float>("Accuracy")[row], a.accuracy);
        EXPECT_EQ(table.view_field<int>("StrandScore")[row], a.strand_score);
        EXPECT_EQ(table.view_field<int>("BedHits")[row], a.bed_hits);
        EXPECT_EQ(table.view_field<int>("MappingQuality")[row], a.mapping_quality);
        // The two flags are stored as bytes, so the bools are compared as 1 or 0.
        EXPECT_EQ(table.view_field<unsigned char>("IsSecondary")[row], a.is_secondary ? 1 : 0);
        EXPECT_EQ(table.view_field<unsigned char>("IsSupplementary")[row], a.is_supplementary ? 1 : 0);
        // Records join with a newline between them and none at the end. For example, "A", "B" and
        // "C" give "A\nB\nC".
        sam += (row > 0 ? "\n" : "") + a.sam_record;
        // The BED lines build up through the helper the decoder shares, so the expected text
        // follows the same joining rule.
        interfaces::ReadAlignmentHelper::append_bed_text(bed, a.bed_lines);
    }
    EXPECT_EQ(value_of<std::string>(read, "alignment_sam_record"), sam);
    // When no alignment had BED lines, the joined text is empty and the key must be absent
    // altogether, not present as an empty string.
    EXPECT_EQ(value_of<std::string>(read, "alignment_bed_lines"),
              bed.empty() ? std::nullopt : std::optional<std::string>(bed));
    // The single-value alignment keys describe the first alignment only. The direction character
    // becomes a one-letter string.
    EXPECT_EQ(value_of<std::string>(read, "alignment_genome"), alignments[0].genome);
    EXPECT_EQ(value_of<std::string>(read, "alignment_direction"), std::string(1, alignments[0].direction));
    EXPECT_EQ(value_of<int>(read, "alignment_genome_start"), alignments[0].genome_start);
    EXPECT_EQ(value_of<int>(read, "alignment_mapping_quality"), alignments[0].mapping_quality);
}

// Builds the server's result from the submitted read, frames it, and decodes the first frame while
// the scripted server answers the rest. It then recomputes the call from the same signal and
// compares every key and dataset against it.
TEST_P(StandinDecoding, DecodesTheCallOfItsOwnRead) {
    const StandinCase& c = GetParam();
    ReadHolder& submitted = reads.read(TAG);
    // A copy taken before decoding. It lets a sub-read case prove that the parent's metadata was
    // left untouched.
    const vorn::data_wrappers::Metadata submitted_before = submitted.metadata;

    standin_server::ReceivedRead received = received_of(submitted);
    const standin_server::BasecallConfig& config = *scenario.find_config(c.config);
    // The read is split at the model stride, and piece sub_tag - 1 is taken. at() throws if the
    // split yields fewer pieces than sub_tag.
    if (c.sub_tag != 0) {
        received = standin_server::split_read(received, config.model_stride).at(c.sub_tag - 1);
    }
    const standin_server::ReadResult result = standin_server::make_result(received, context_of(c));
    // The result is cut into frames of steps_per_block steps each. With 0, everything goes into a
    // single frame.
    const auto frames = standin_server::frames::called_blocks(result, c.steps_per_block);
    if (c.steps_per_block != 0) {
        ASSERT_GT(frames.size(), 1U) << "the case is meant to span several blocks";
    }
    // Frame 0 goes to the decoder directly. Frames 1 and on are queued in order, so the decoder
    // must ask for them one at a time.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        server.add_frame(frames[i]);
    }
    const ipc_tools::Message first = decoding_test::message_of_frame(frames[0]);
    const auto* block = first.get_message_data()->content_as_ReadBlockData();
    // The first frame must carry read-block data, or the decoder has nothing to start from.
    ASSERT_NE(block, nullptr);

    ErrorState error;
    // The first setting is the negation of events, so it is true when the client does not take
    // moves, traces or modifications.
    const CalledReadSettings settings{!c.events, c.state, CONNECTION_ID};
    ReadHolder* decoded = decode_called_read(reads.buffer(), *block, settings, server.exchange(), error);
    ASSERT_NE(decoded, nullptr) << error;
    const ReadHolder& read = *decoded;

    // The further blocks were asked for, one request each.
    ASSERT_EQ(server.requests.size(), frames.size() - 1);
    // Each request must name the connection, the read's tag and the strand id of the read actually
    // called. For a sub-read, that is the piece's strand id.
    for (const auto& request : server.requests) {
        EXPECT_EQ(request.kind, ipc_tools::GET_NEXT_CALLED_BLOCK);
        EXPECT_EQ(request.connection_id, CONNECTION_ID);
        EXPECT_EQ(request.value, TAG);
        EXPECT_EQ(request.text, received.identity.strand_id);
    }

    // A sub-read decodes into a new holder with the parent's tag and its own sub tag. Its raw data
    // must equal the parent's, and the buffer must hold exactly one (tag, sub tag) record.
    if (c.sub_tag != 0) {
        EXPECT_NE(decoded, &submitted);
        EXPECT_EQ(read.read_tag, TAG);
        EXPECT_EQ(read.sub_tag, c.sub_tag);
        EXPECT_TRUE(submitted.metadata == submitted_before) << "the parent read is left as it was";
        EXPECT_EQ(values_of<std::int16_t>(read, dataset::raw_data), values_of<std::int16_t>(submitted, dataset::raw_data));
        const auto held = reads.buffer().contents().sub_reads;
        EXPECT_EQ(held, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{TAG, c.sub_tag}}));
    } else {
        EXPECT_EQ(decoded, &submitted);
    }

    // Recomputed from the read itself, with what the server was asked to send.
    standin_server::CallSettings call_settings;
    call_settings.model_stride = config.model_stride;
    call_settings.state_size = c.server_state ? config.state_size : 0;
    // The modification alphabet size is 0 when the server sends no events, so the recomputed call
    // carries no modification probabilities.
    call_settings.mod_alphabet_size = c.server_events ? config.mod_alphabet.size() : 0;
    call_settings.run_length = c.server_events && config.trace == standin_server::TraceKind::run_length;
    const standin_server::CalledRead call =
            standin_server::call_read(received.identity.strand_id, received.calibration, received.signal, call_settings);
    const std::uint64_t duration = received.identity.duration;
    const std::uint64_t stride = config.model_stride;

    EXPECT_EQ(value_of<std::string>(read, "strand_id"), received.identity.strand_id);
    EXPECT_FALSE(read.metadata.exists("duplex_strand_1"));
    EXPECT_EQ(value_of<std::uint64_t>(read, "duration"), duration);
    EXPECT_EQ(value_of<std::uint64_t>(read, "start_time"), received.identity.start_time);
    EXPECT_EQ(value_of<std::uint64_t>(read, "num_corvane_events"), received.identity.num_events);
    EXPECT_EQ(value_of<std::string>(read, "basecall_type"), config.basecall_type);
    EXPECT_EQ(value_of<std::string>(read, "model_version_id"), config.model_version_id);
    EXPECT_EQ(value_of<float>(read, "mean_qscore"), call.mean_qscore);
    EXPECT_EQ(value_of<float>(read, "call_score"), call.call_score);
    EXPECT_EQ(value_of<float>(read, "stay_prob"), call.stay_prob);
    EXPECT_EQ(value_of<float>(read, "step_prob"), call.step_prob);
    EXPECT_EQ(value_of<float>(read, "skip_prob"), call.skip_prob);
    EXPECT_EQ(value_of<std::uint64_t>(read, "label_length"), config.label_length);
    EXPECT_EQ(value_of<std::uint64_t>(read, "model_stride"), stride);
    EXPECT_EQ(value_of<std::uint64_t>(read, "state_size"), config.state_size);
    EXPECT_EQ(value_of<float>(read, "median"), call.median);
    EXPECT_EQ(value_of<float>(read, "med_abs_dev"), call.med_abs_dev);
    EXPECT_EQ(value_of<std::uint64_t>(read, "trimmed_samples"), call.trimmed_samples);
    // Trimmed samples come off the duration before dividing by the stride. For example, a duration
    // of 3000 with 300 trimmed and a stride of 6 gives 500 events and 450 trimmed events.
    EXPECT_EQ(value_of<std::uint64_t>(read, "trimmed_duration"), duration - call.trimmed_samples);
    EXPECT_EQ(value_of<std::uint64_t>(read, "num_events"), duration / stride);
    EXPECT_EQ(value_of<std::uint64_t>(read, "trimmed_events"), (duration - call.trimmed_samples) / stride);
    EXPECT_EQ(value_of<std::uint64_t>(read, "sequence_length"), call.sequence.size());
    const bool run_length = config.trace == standin_server::TraceKind::run_length;
    // rle_count is nonzero only when the client takes events, the server sends them and the trace
    // is run-length. In that case it equals the sequence length; otherwise it must be 0.
    EXPECT_EQ(value_of<std::uint64_t>(read, "rle_count"),
              c.events && c.server_events && run_length ? call.sequence.size() : 0U);

    EXPECT_EQ(value_of<float>(read, "scaling_median"), call.scaling_median);
    EXPECT_EQ(value_of<float>(read, "scaling_med_abs_dev"), call.scaling_med_abs_dev);
    EXPECT_EQ(value_of<float>(read, "pt_median"), call.pt_median);
    EXPECT_EQ(value_of<float>(read, "ptsd"), call.ptsd);
    EXPECT_EQ(value_of<float>(read, "adapter_max"), call.adapter_max);
    // Success is expected exactly when the call has at least one step.
    EXPECT_EQ(value_of<bool>(read, "pt_detect_success"), call.steps > 0);
    EXPECT_EQ(value_of<std::string>(read, "scaling_version"), result.scaling.version);

    EXPECT_EQ(string_of(read, dataset::sequence), call.sequence);
    EXPECT_EQ(string_of(read, dataset::qstring), call.qstring);

    // A dataset fed by events is taken only when both the client and the server side allow it.
    const bool takes_events = c.events && c.server_events;
    const bool flip_flop = config.trace == standin_server::TraceKind::flipflop;
    // Moves and the flip-flop trace exist only for flip-flop configs. In every other combination,
    // the read's values must come out empty.
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::movement),
              takes_events && flip_flop ? call.moves : std::vector<std::uint8_t>());
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::flipflop_trace),
              takes_events && flip_flop ? call.trace : std::vector<std::uint8_t>());
    if (takes_events && flip_flop) {
        // The trace is a matrix with one row per step and eight columns per row.
        EXPECT_EQ(read.datasets.at(dataset::flipflop_trace).get_rows(), call.steps);
        EXPECT_EQ(read.datasets.at(dataset::flipflop_trace).get_cols(), 8U);
    }
    const bool takes_run_length = takes_events && run_length;
    // The sequence's characters, viewed as bytes, for comparison with the run-length base dataset.
    const std::vector<std::uint8_t> letters(call.sequence.begin(), call.sequence.end());
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::rle_base), takes_run_length ? letters : std::vector<std::uint8_t>());
    EXPECT_EQ(values_of<float>(read, dataset::rle_scale), takes_run_length ? call.rle_scale : std::vector<float>());
    EXPECT_EQ(values_of<float>(read, dataset::rle_shape), takes_run_length ? call.rle_shape : std::vector<float>());
    EXPECT_EQ(values_of<float>(read, dataset::rle_weight), takes_run_length ? call.rle_weight : std::vector<float>());
    EXPECT_EQ(values_of<std::uint32_t>(read, dataset::rle_index),
              takes_run_length ? call.base_steps : std::vector<std::uint32_t>());
    EXPECT_EQ(values_of<std::uint32_t>(read, dataset::rle_runlength),
              takes_run_length ? call.rle_runlength : std::vector<std::uint32_t>());

    // Modification probabilities need taken events and a non-empty alphabet. The matrix has one
    // row per base and one column per alphabet letter, and base_mod_context appears only alongside
    // it.
    const bool mods = takes_events && !config.mod_alphabet.empty();
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::base_mod_probs), mods ? call.mod_probs : std::vector<std::uint8_t>());
    if (mods) {
        EXPECT_EQ(read.datasets.at(dataset::base_mod_probs).get_rows(), call.sequence.size());
        EXPECT_EQ(read.datasets.at(dataset::base_mod_probs).get_cols(), config.mod_alphabet.size());
        EXPECT_EQ(value_of<std::string>(read, "base_mod_context"), config.mod_context);
    } else {
        EXPECT_FALSE(read.metadata.exists("base_mod_context"));
    }
    // When the client takes events, the alphabet and long-name keys are always written, as empty
    // strings if no modifications came. When it takes none, both keys must be absent.
    if (c.events) {
        EXPECT_EQ(value_of<std::string>(read, "base_mod_alphabet"), mods ? config.mod_alphabet : "");
        EXPECT_EQ(value_of<std::string>(read, "base_mod_long_names"), mods ? config.mod_long_names : "");
    } else {
        EXPECT_FALSE(read.metadata.exists("base_mod_alphabet"));
        EXPECT_FALSE(read.metadata.exists("base_mod_long_names"));
    }

    // State data needs both sides to agree. It is a matrix of steps rows by state_size columns.
    const bool state = c.state && c.server_state;
    EXPECT_EQ(values_of<float>(read, dataset::state_data), state ? call.state : std::vector<float>());
    if (state) {
        EXPECT_EQ(read.datasets.at(dataset::state_data).get_rows(), call.steps);
        EXPECT_EQ(read.datasets.at(dataset::state_data).get_cols(), config.state_size);
    }

    // Without a barcode outcome, the first and last keys expect_barcodes would cover are
    // spot-checked as absent.
    if (result.barcode) {
        expect_barcodes(read, *result.barcode);
    } else {
        EXPECT_FALSE(read.metadata.exists("barcode_arrangement"));
        EXPECT_FALSE(read.metadata.exists("primer_rear_foundseq_length"));
    }
    expect_alignments(read, result.alignments);
}

// Each instance is named after its case, so failures read as, for example,
// Reads/StandinDecoding.DecodesTheCallOfItsOwnRead/sub_read.
INSTANTIATE_TEST_SUITE_P(Reads, StandinDecoding, ::testing::ValuesIn(STANDIN_CASES),
                         [](const ::testing::TestParamInfo<StandinCase>& info) { return info.param.name; });

// The expected outcome of decoding frames made with one defect. With no_error, the read must
// decode, with the left-out part read as empty.
struct DefectCase {
    const char* name;
    const char* config;
    standin_server::frames::Defects defects;
    ConnectionError code;  // no_error: the read decodes, with the part left out read as empty
};

void PrintTo(const DefectCase& c, std::ostream* out) { *out << c.name; }

// In each Defects triple, the first text names a part left out, the second a count made short, and
// the third an identity field made foreign. Leaving out optional parts still decodes. Missing
// sequence, quality or per-base data, or a short count, is bad_reply. A foreign identity is
// invalid_response.
const DefectCase DEFECT_CASES[] = {
    {"no_strand_id", "dna_standin_fast", {"strand_id", "", ""}, ConnectionError::no_error},
    {"no_called_block", "dna_standin_fast", {"called_block", "", ""}, ConnectionError::no_error},
    {"no_basecall_type", "dna_standin_fast", {"basecall_type", "", ""}, ConnectionError::no_error},
    {"no_model_version_id", "dna_standin_fast", {"model_version_id", "", ""}, ConnectionError::no_error},
    {"no_alignments", "dna_standin_fast", {"alignments", "", ""}, ConnectionError::no_error},
    {"no_trace_value", "dna_standin_fast", {"trace", "", ""}, ConnectionError::no_error},
    {"no_sequence", "dna_standin_fast", {"sequence", "", ""}, ConnectionError::bad_reply},
    {"no_qstring", "dna_standin_fast", {"qstring", "", ""}, ConnectionError::bad_reply},
    {"no_rle_bases", "rna_standin_rle", {"rle_bases", "", ""}, ConnectionError::bad_reply},
    {"no_mod_probs", "dna_standin_mods", {"mod_probs", "", ""}, ConnectionError::bad_reply},
    {"total_moves_short", "dna_standin_fast", {"", "total_moves", ""}, ConnectionError::bad_reply},
    {"rle_count_short", "rna_standin_rle", {"", "rle_count", ""}, ConnectionError::bad_reply},
    {"sequence_length_short", "dna_standin_mods", {"", "sequence_length", ""}, ConnectionError::bad_reply},
    {"foreign_read_tag", "dna_standin_fast", {"", "", "read_tag"}, ConnectionError::invalid_response},
    {"foreign_sub_tag", "dna_standin_fast", {"", "", "sub_tag"}, ConnectionError::invalid_response},
    {"foreign_block_index", "dna_standin_fast", {"", "", "block_index"}, ConnectionError::invalid_response},
};

// Carries no state of its own: every case builds its reads, scenario and server inside the test
// body.
class StandinDefects : public ::testing::TestWithParam<DefectCase> {};

// The stand-in's own wrong-but-verifiable results: each part it leaves out reads as empty, and
// each disagreement ends the decode with the read left as it was.
TEST_P(StandinDefects, EndInTheirErrorOrReadAsEmpty) {
    const DefectCase& c = GetParam();
    SubmittedReads reads({TAG}, SAMPLES);
    const standin_server::Scenario scenario = standin_server::Scenario::standard();
    ReadHolder& submitted = reads.read(TAG);
    const vorn::data_wrappers::Metadata before = submitted.metadata;
    standin_server::ResultContext context;
    context.config = scenario.find_config(c.config);
    // An index and state data are always requested, so the alignment and state parts exist for the
    // defects that remove or shorten them.
    context.index = scenario.find_index("/standin/ref/lambda.mmi");
    context.with_state = true;
    const auto result = standin_server::make_result(received_of(submitted), context);
    // Forty steps per block, so the identity defects can land on a further block, which the
    // ASSERT_GT below requires.
    const auto frames = standin_server::frames::called_blocks(result, 40, c.defects);
    ASSERT_GT(frames.size(), 1U);
    ScriptedServer server;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        server.add_frame(frames[i]);
    }
    const ipc_tools::Message first = decoding_test::message_of_frame(frames[0]);
    ErrorState error;
    // Events and state are both taken, so every defect falls on data the decoder actually reads.
    const CalledReadSettings settings{false, true, CONNECTION_ID};
    const ReadHolder* decoded = decode_called_read(reads.buffer(), *first.get_message_data()->content_as_ReadBlockData(),
                                                   settings, server.exchange(), error);
    EXPECT_EQ(error.code, c.code) << error;
    // On success, the decoder fills the submitted holder itself. On failure, it returns nullptr
    // and leaves the read holding only its raw signal and its original metadata.
    if (c.code == ConnectionError::no_error) {
        EXPECT_EQ(decoded, &submitted);
    } else {
        EXPECT_EQ(decoded, nullptr);
        EXPECT_TRUE(submitted.metadata == before) << "no partial results";
        EXPECT_EQ(submitted.datasets.size(), 1U) << "the raw signal alone";
    }
}

INSTANTIATE_TEST_SUITE_P(Defects, StandinDefects, ::testing::ValuesIn(DEFECT_CASES),
                         [](const ::testing::TestParamInfo<DefectCase>& info) { return info.param.name; });

}  // namespace
