// Reads through the stand-in server: raw blocks whole and split in several,
// batches, capacity, the deterministic results in one and in several called
// blocks, read splitting, classification and alignment results.
#include <gtest/gtest.h>

#include <set>

#include "standin_server/result_maker.h"
#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

const std::string FAST = "dna_standin_fast";

// Sends a read as `blocks` raw blocks of (nearly) equal size.
void send_read(StandinPeer& peer, const std::string& id, const RawRead& read, uint32_t blocks) {
    // Rounds the block size up so that `blocks` blocks cover the whole signal, and `blocks` must
    // be at least 1. For example, 5003 samples in 3 blocks give (5003 + 2) / 3 = 1668, so the
    // blocks start at 0, 1668 and 3336, and the last nominal range ends at 5004.
    const std::size_t size = (read.signal.size() + blocks - 1) / blocks;
    for (uint32_t i = 0; i < blocks; ++i) {
        // The BlockShape fields are block index, block count, first sample and sample count. Each
        // block must be accepted before the next is sent. A failed ASSERT here returns only from
        // send_read, so the calling test goes on to its own checks.
        const Message reply = peer.send(raw_block(id, read, BlockShape{i, blocks, i * size, size}));
        ASSERT_EQ(reply.get_type(), RAW_BLOCK_ACCEPTED) << message_type_as_string(reply.get_type());
    }
}

// Recomputes what the server should return for `read` by calling call_read with the same settings
// the server takes from the named config. The config must exist in the scenario, because the
// result of find_config is dereferenced without a check.
CalledRead expected_call(const StandinPeer& peer, const std::string& config, const RawRead& read) {
    // The const_cast is there because server() is reached through a non-const peer. Only the
    // scenario is read through it.
    const BasecallConfig& c = *const_cast<StandinPeer&>(peer).server().protocol().scenario().find_config(config);
    return call_read(read.read_id, TEST_CALIBRATION, read.signal, CallSettings{c.model_stride, c.state_size, c.mod_alphabet.size()});
}

// Compares a read reassembled from called blocks with the recomputed call. State is expected only
// when the pull asked for it, and otherwise it must be absent.
void expect_matches(const AssembledRead& got, const CalledRead& expected, bool with_state) {
    EXPECT_EQ(got.sequence, expected.sequence);
    EXPECT_EQ(got.qstring, expected.qstring);
    EXPECT_EQ(got.moves, expected.moves);
    EXPECT_EQ(got.trace, expected.trace);
    if (with_state) {
        EXPECT_EQ(got.state, expected.state);
    } else {
        EXPECT_TRUE(got.state.empty());
    }
    EXPECT_EQ(got.mod_probs, expected.mod_probs);
}

// A read sent as one raw block must come back as one called block equal to the deterministic call
// of its whole signal.
TEST(ReadExchange, ReadInOneBlockComesBackAsItsDeterministicCall) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    // Before any read is sent, the queue is empty and the server answers NONE_PENDING rather than
    // refusing.
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
    const RawRead read = make_read(7, 4000);
    send_read(peer, id, read, 1);

    const Message first = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(first.get_type(), RETURN_FIRST_CALLED_BLOCK);
    const tavik_ipc::ReadBlockData* block = block_of(first);
    EXPECT_EQ(block->read_tag(), 7u);
    // Sub tag 0 marks the read itself and not a split-off sub-read.
    EXPECT_EQ(block->sub_tag(), 0u);
    EXPECT_EQ(block->num_blocks(), 1u);
    EXPECT_EQ(block->duration(), 4000u);
    EXPECT_EQ(block->strand_id()->str(), read.read_id);
    const tavik_ipc::CalledBlockData* called = block->called_block();
    const CalledRead expected = expected_call(peer, FAST, read);
    // The whole read fits in one called block here, so the moves in this block equal the read's
    // total.
    EXPECT_EQ(called->total_moves(), expected.steps);
    EXPECT_EQ(called->block_moves(), expected.steps);
    EXPECT_EQ(called->sequence_length(), expected.sequence.size());
    // A stride of 5 is the stride of the FAST config, the same value the read-splitting test
    // passes to CallSettings.
    EXPECT_EQ(called->model_stride(), 5u);
    EXPECT_EQ(called->trimmed_samples(), expected.trimmed_samples);
    EXPECT_FLOAT_EQ(called->mean_qscore(), expected.mean_qscore);
    EXPECT_FLOAT_EQ(called->call_score(), expected.call_score);
    EXPECT_FLOAT_EQ(called->stay_prob(), expected.stay_prob);
    EXPECT_FLOAT_EQ(called->step_prob(), expected.step_prob);
    EXPECT_FLOAT_EQ(called->skip_prob(), expected.skip_prob);
    EXPECT_FLOAT_EQ(called->median(), expected.median);
    EXPECT_FLOAT_EQ(called->med_abs_dev(), expected.med_abs_dev);
    EXPECT_EQ(called->basecall_type()->str(), "1D");
    // With no index loaded, the alignment list is present but empty. No classification options
    // were given, so barcode_results stays null.
    ASSERT_NE(called->alignments(), nullptr);
    EXPECT_EQ(called->alignments()->size(), 0u) << "no index: an empty alignment list";
    EXPECT_EQ(called->barcode_results(), nullptr);
    ASSERT_NE(called->scaling(), nullptr);
    EXPECT_FLOAT_EQ(called->scaling()->scaling_median(), expected.scaling_median);
    EXPECT_FLOAT_EQ(called->scaling()->scaling_med_abs_dev(), expected.scaling_med_abs_dev);
    EXPECT_FLOAT_EQ(called->scaling()->pt_median(), expected.pt_median);
    EXPECT_FLOAT_EQ(called->scaling()->ptsd(), expected.ptsd);
    EXPECT_FLOAT_EQ(called->scaling()->adapter_max(), expected.adapter_max);
    AssembledRead got;
    append_block(got, *block);
    // Passing false because this pull asked for no state, so none must have been sent.
    expect_matches(got, expected, false);

    // Once its single block has been taken, the read is gone from the queue.
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
    // The request log records exactly one first-block push, and it carries this read's tag and
    // connection.
    const auto pushes = peer.server().requests().entries_of("PASS_FIRST_RAW_BLOCK");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].read_tag, 7u);
    EXPECT_EQ(pushes[0].connection_id, id);
}

// One way to split a read. called_block_steps of 0 puts the whole call in one called block. In
// pull_flags, bit 0 turns events off and bit 1 asks for state.
struct SplitCase {
    const char* name;
    uint32_t raw_blocks;
    uint32_t called_block_steps;
    uint32_t pull_flags;
};

class MultiBlock : public ::testing::TestWithParam<SplitCase> {};

// However the raw blocks and called blocks are split, concatenating the pulled blocks must give
// the call of the whole read.
TEST_P(MultiBlock, ResultReassemblesToTheCallOfTheWholeRead) {
    const SplitCase c = GetParam();
    Scenario scenario = Scenario::standard();
    // Set on the scenario before the peer is built, so the server starts with this block size.
    scenario.called_block_steps = c.called_block_steps;
    StandinPeer peer(scenario);
    const std::string config = "dna_standin_mods";
    const std::string id = peer.connect(config);
    // 5003 samples do not divide evenly into 2 or 3 blocks, so the last raw block is a different
    // size from the others.
    const RawRead read = make_read(42, 5003);
    send_read(peer, id, read, c.raw_blocks);

    const AssembledRead got = pull_read(peer, id, c.pull_flags);
    const CalledRead expected = expected_call(peer, config, read);
    // Gives the expected number of called blocks by rounding up. For example, 1000 steps at 260
    // steps per block give (1000 + 259) / 260 = 4 blocks.
    const uint32_t steps_per_block = c.called_block_steps == 0 ? expected.steps : c.called_block_steps;
    EXPECT_EQ(got.blocks, (expected.steps + steps_per_block - 1) / steps_per_block);
    EXPECT_EQ(got.read_tag, 42u);
    // Flags 1 and 3 drop moves, trace and mod_probs, while flags 2 and 3 add state. The sequence
    // and qstring are expected in every case.
    const bool events = (c.pull_flags & 1U) == 0;
    const bool state = (c.pull_flags & 2U) != 0;
    EXPECT_EQ(got.sequence, expected.sequence);
    EXPECT_EQ(got.qstring, expected.qstring);
    EXPECT_EQ(got.moves, events ? expected.moves : std::vector<uint8_t>{});
    EXPECT_EQ(got.trace, events ? expected.trace : std::vector<uint8_t>{});
    EXPECT_EQ(got.mod_probs, events ? expected.mod_probs : std::vector<uint8_t>{});
    EXPECT_EQ(got.state, state ? expected.state : std::vector<float>{});
    // After a full pull, no block of the read is left behind.
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
}

// Each case is named after its name field, so a failure report shows the split that failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiBlock,
    ::testing::Values(SplitCase{"OneRawOneCalled", 1, 0, 0}, SplitCase{"ThreeRawOneCalled", 3, 0, 0},
                      SplitCase{"ThreeRawFourCalled", 3, 260, 0}, SplitCase{"ManyCalledWithState", 2, 97, 2},
                      SplitCase{"EventsDisabled", 1, 300, 1}, SplitCase{"EventsDisabledWithState", 1, 300, 3}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A run-length config sends the trace as RleTraceData, and the bases and run lengths of every
// block together must give the whole call.
TEST(ReadExchange, RunLengthConfigurationSendsRunLengthTraces) {
    Scenario scenario = Scenario::standard();
    // Using 150 steps per called block makes the read span more than one block, so the loop below
    // runs.
    scenario.called_block_steps = 150;
    StandinPeer peer(scenario);
    const std::string config = "rna_standin_rle";
    const std::string id = peer.connect(config);
    const RawRead read = make_read(3, 6000);
    send_read(peer, id, read, 1);
    const CalledRead expected = expected_call(peer, config, read);

    Message first = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(first.get_type(), RETURN_FIRST_CALLED_BLOCK);
    // This is null if the block's trace union holds any other trace kind.
    const auto* rle = block_of(first)->called_block()->trace_as_RleTraceData();
    ASSERT_NE(rle, nullptr);
    // The first block reports the run count for the whole read, not just for its own part.
    EXPECT_EQ(rle->rle_count(), expected.sequence.size());
    std::string bases(rle->bases()->begin(), rle->bases()->end());
    std::vector<uint32_t> runlengths(rle->runlength()->begin(), rle->runlength()->end());
    // Each further block is asked for by quoting the read's tag, 3, and its read id. The number of
    // blocks comes from the first block.
    for (uint32_t i = 1; i < block_of(first)->num_blocks(); ++i) {
        Message next = peer.send(GET_NEXT_CALLED_BLOCK, id, 3, read.read_id);
        ASSERT_EQ(next.get_type(), RETURN_NEXT_CALLED_BLOCK);
        const auto* more = block_of(next)->called_block()->trace_as_RleTraceData();
        ASSERT_NE(more, nullptr) << "every block carries the first block's trace kind";
        // Within each block, every base has one scale entry.
        ASSERT_EQ(more->bases()->size(), more->scale()->size());
        bases.append(more->bases()->begin(), more->bases()->end());
        runlengths.insert(runlengths.end(), more->runlength()->begin(), more->runlength()->end());
    }
    EXPECT_EQ(bases, expected.sequence);
    EXPECT_EQ(runlengths, expected.rle_runlength);
}

// A batch of three reads is accepted whole and comes back in one reply, in the order it was sent.
TEST(ReadExchange, BatchComesBackAsOneCompletedBatchInOrder) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    const std::vector<RawRead> reads = {make_read(11, 300), make_read(12, 800), make_read(13, 450)};
    EXPECT_EQ(peer.send(batch(id, reads)).get_type(), BATCH_ACCEPTED);
    const auto logged = peer.server().requests().entries_of("PASS_READ_BATCH");
    ASSERT_EQ(logged.size(), 1u);
    // The log records the batch's read count, 3, and the tag of its first read.
    EXPECT_EQ(logged[0].value, 3u);
    EXPECT_EQ(logged[0].read_tag, 11u);

    // After a batch, GET_FIRST_CALLED_BLOCK returns the completed batch rather than a single
    // block.
    const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(reply.get_type(), RETURN_COMPLETED_BATCH);
    const auto* completed = reply.get_message_data()->content_as_ReadBatchData();
    ASSERT_EQ(completed->type(), tavik_ipc::ReadBatchType_RETURN_COMPLETED_BATCH);
    ASSERT_EQ(completed->blocks()->size(), reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const tavik_ipc::ReadBlockData* block = completed->blocks()->Get(static_cast<flatbuffers::uoffset_t>(i));
        // Each block's tag must match the read at the same position, so order is checked along
        // with content.
        EXPECT_EQ(block->read_tag(), reads[i].tag);
        EXPECT_EQ(block->num_blocks(), 1u);
        AssembledRead got;
        append_block(got, *block);
        expect_matches(got, expected_call(peer, FAST, reads[i]), false);
    }
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
}

TEST(ReadExchange, ResultsOfDifferentReadsDiffer) {
    // A client that attached one read's results to another would go unnoticed otherwise.
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    // b has the same signal as a, with only its tag and read id changed. The read id is an input
    // to call_read, so it is what must make the two sequences differ.
    RawRead a = make_read(1, 2000);
    RawRead b = a;
    b.tag = 2;
    b.read_id = "read_2";
    send_read(peer, id, a, 1);
    send_read(peer, id, b, 1);
    // Reads come back in the order they were sent, so first is a and second is b.
    const AssembledRead first = pull_read(peer, id);
    const AssembledRead second = pull_read(peer, id);
    EXPECT_EQ(first.read_tag, 1u);
    EXPECT_EQ(second.read_tag, 2u);
    EXPECT_NE(first.sequence, second.sequence);
}

// While max_reads_in_flight reads are held, both a raw block and a batch are answered NOT_READY,
// which is a temporary refusal and not a bad request.
TEST(ReadExchange, FullCapacityAnswersNotReadyUntilAReadIsPulled) {
    Scenario scenario = Scenario::standard();
    scenario.max_reads_in_flight = 1;
    StandinPeer peer(scenario);
    const std::string id = peer.connect(FAST);
    send_read(peer, id, make_read(1, 500), 1);
    EXPECT_EQ(peer.send(raw_block(id, make_read(2, 500))).get_type(), NOT_READY);
    EXPECT_EQ(peer.send(batch(id, {make_read(3, 500)})).get_type(), NOT_READY);
    // Pulling the held read frees its slot.
    pull_read(peer, id);
    // Read 2 is accepted now. The earlier NOT_READY left nothing held for tag 2, or this would be
    // refused as already in flight.
    EXPECT_EQ(peer.send(raw_block(id, make_read(2, 500))).get_type(), RAW_BLOCK_ACCEPTED);
}

TEST(ReadExchange, CallDelayHoldsResultsBack) {
    Scenario scenario = Scenario::standard();
    scenario.call_delay_ms = 300;
    StandinPeer peer(scenario);
    const std::string id = peer.connect(FAST);
    // The delay runs from the server's receipt, so the clock starts before the send.
    const auto sent = Clock::now();
    send_read(peer, id, make_read(1, 500), 1);
    // Polls until the result is ready; it cannot be ready before the delay.
    Message reply;
    // Polls within a generous limit. The lambda keeps the last reply, so the checks below see the
    // one that ended the wait.
    tavik::test::wait_for(tavik::test::generous_wait(), [&] {
        reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
        return reply.get_type() != NONE_PENDING;
    }, "the delayed result");
    EXPECT_EQ(reply.get_type(), RETURN_FIRST_CALLED_BLOCK);
    // The elapsed time includes the send, and it must still be at least the scenario's 300 ms
    // delay.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300));
}

TEST(ReadExchange, ReadSplittingReturnsSubReadsBeforeTheirParent) {
    StandinPeer peer;
    // Options follow the config name, each one introduced by '>'.
    const std::string id = peer.connect(FAST, ">do_read_splitting=1");
    const RawRead read = make_read(9, 4000);
    send_read(peer, id, read, 2);
    // A split read yields its sub-reads, tagged 1 and 2, before the parent read, tagged 0. All
    // three share read tag 9.
    const AssembledRead sub1 = pull_read(peer, id);
    const AssembledRead sub2 = pull_read(peer, id);
    const AssembledRead parent = pull_read(peer, id);
    EXPECT_EQ(sub1.read_tag, 9u);
    EXPECT_EQ(sub1.sub_tag, 1u);
    // Each sub-read's strand id is the parent's read id followed by _ and its sub tag.
    EXPECT_EQ(sub1.strand_id, read.read_id + "_1");
    EXPECT_EQ(sub2.sub_tag, 2u);
    EXPECT_EQ(parent.sub_tag, 0u);
    // The first sub-read covers the first half of the 4000 samples. Its call is recomputed with
    // the FAST config's settings: stride 5, state size 4 and no mods.
    const std::vector<int16_t> first_half(read.signal.begin(), read.signal.begin() + 2000);
    EXPECT_EQ(sub1.sequence, call_read(read.read_id + "_1", TEST_CALIBRATION, first_half, CallSettings{5, 4, 0}).sequence);
    // Splitting does not change the parent's own result, which is still the call of the whole
    // signal.
    EXPECT_EQ(parent.sequence, expected_call(peer, FAST, read).sequence);
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
}

// The read as the server receives it, for recomputing its whole result.
ReceivedRead received(const RawRead& read) {
    // Builds the read as the server holds it after receiving it. The strand id equals the read id
    // and the duration is the signal length, matching what raw_block sends for a whole read.
    ReceivedRead r;
    r.identity.read_tag = read.tag;
    r.identity.read_id = read.read_id;
    r.identity.strand_id = read.read_id;
    r.identity.duration = static_cast<uint32_t>(read.signal.size());
    r.calibration = TEST_CALIBRATION;
    r.signal = read.signal;
    return r;
}

// With every classification and alignment option on, each nested result must be present. Values a
// decoder could confuse must differ, and all of them must match make_result for the same read.
TEST(ReadExchange, ClassificationAndAlignmentResultsAreCompleteAndNoTwoFieldsAlike) {
    StandinPeer peer;
    // The index and BED file are loaded before connecting, because the connect options name them.
    ASSERT_EQ(peer.load(LOAD_INDEX, "/standin/ref/two_chrom.mmi").get_type(), SUCCESS);
    ASSERT_EQ(peer.load(LOAD_BED, "/standin/ref/lambda.bed").get_type(), SUCCESS);
    const std::string id = peer.connect(FAST, ">barcode_kits=DBK-DUAL>detect_barcodes=1>detect_mid_strand_barcodes=1"
                                              ">detect_adapter=1>detect_mid_strand_adapter=1>detect_primer=1"
                                              ">enable_trim_barcodes=1>trim_adapters=1>lamp_kit=LMP-TARGETS"
                                              ">align_ref=/standin/ref/two_chrom.mmi>bed_file=/standin/ref/lambda.bed");
    const RawRead read = make_read(5, 3000);
    send_read(peer, id, read, 1);
    const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(reply.get_type(), RETURN_FIRST_CALLED_BLOCK);
    const tavik_ipc::CalledBlockData* called = block_of(reply)->called_block();

    const tavik_ipc::BarcodeArrangementResults* barcode = called->barcode_results();
    ASSERT_NE(barcode, nullptr);
    // The ten nested tables have different types, so each is cast to void* in order to check them
    // all for null in one loop.
    for (const void* nested :
         {static_cast<const void*>(barcode->barcode_front()), static_cast<const void*>(barcode->barcode_rear()),
          static_cast<const void*>(barcode->barcode_mid_front()), static_cast<const void*>(barcode->barcode_mid_rear()),
          static_cast<const void*>(barcode->lamp()), static_cast<const void*>(barcode->adapter_front()),
          static_cast<const void*>(barcode->adapter_rear()), static_cast<const void*>(barcode->adapter_mid()),
          static_cast<const void*>(barcode->primer_front()), static_cast<const void*>(barcode->primer_rear())}) {
        ASSERT_NE(nested, nullptr);
    }
    EXPECT_EQ(barcode->barcode_kit()->str(), "DBK-DUAL");
    // rfind with position 0 checks for a prefix, so the arrangement name must begin with
    // barcode_external.
    EXPECT_EQ(barcode->barcode_arrangement()->str().rfind("barcode_external", 0), 0u) << "a dual kit's joined name";
    // Fields a client could swap in decoding differ.
    EXPECT_NE(barcode->trim_front(), barcode->trim_rear());
    EXPECT_NE(barcode->barcode_front()->id()->str(), barcode->barcode_rear()->id()->str());
    EXPECT_NE(barcode->barcode_front_id_inner()->str(), barcode->barcode_rear_id_inner()->str());
    EXPECT_NE(barcode->barcode_mid_front()->id()->str(), barcode->barcode_mid_rear()->id()->str());
    EXPECT_NE(barcode->barcode_mid_front()->end_index(), barcode->barcode_mid_rear()->end_index());
    EXPECT_NE(barcode->barcode_front()->score(), barcode->barcode_rear()->score());
    const std::string target = barcode->lamp()->target_id()->str();
    // The lamp target must be one of the targets of the LMP-TARGETS kit.
    EXPECT_TRUE(target == "target_alpha" || target == "target_beta") << target;
    EXPECT_EQ(barcode->lamp()->barcode_id()->str().rfind("FIP", 0), 0u);

    // Every value is recomputable from the read alone.
    ResultContext context;
    const Scenario& scenario = peer.server().protocol().scenario();
    context.config = scenario.find_config(FAST);
    context.barcode_kit = scenario.find_barcode_kit("DBK-DUAL");
    context.lamp_kit = scenario.find_lamp_kit("LMP-TARGETS");
    context.index = scenario.find_index("/standin/ref/two_chrom.mmi");
    context.bed_loaded = true;
    context.detect_barcodes = context.detect_mid_barcodes = context.detect_adapter = true;
    context.detect_mid_adapter = context.detect_primer = context.trim_barcodes = context.trim_adapters = true;
    const ReadResult expected = make_result(received(read), context);
    EXPECT_EQ(barcode->barcode_front()->id()->str(), expected.barcode->front->id);
    EXPECT_EQ(barcode->barcode_front()->foundseq()->str(), expected.barcode->front->foundseq);
    EXPECT_EQ(barcode->trim_front(), expected.barcode->trim_front);
    EXPECT_EQ(barcode->trim_rear(), expected.barcode->trim_rear);
    // The rear barcode's index is the last base of the called sequence, its length minus 1.
    EXPECT_EQ(barcode->barcode_rear()->index(), static_cast<int32_t>(expected.call.sequence.size()) - 1);
    EXPECT_EQ(barcode->barcode_rear_id_inner()->str(), expected.barcode->rear_id_inner);

    ASSERT_NE(called->alignments(), nullptr);
    // There are three alignments, in the order primary, secondary, supplementary, as the flag
    // checks below require.
    ASSERT_EQ(called->alignments()->size(), 3u);
    const tavik_ipc::AlignmentResults* primary = called->alignments()->Get(0);
    const tavik_ipc::AlignmentResults* secondary = called->alignments()->Get(1);
    const tavik_ipc::AlignmentResults* supplementary = called->alignments()->Get(2);
    EXPECT_FALSE(primary->is_secondary() || primary->is_supplementary());
    EXPECT_TRUE(secondary->is_secondary() && !secondary->is_supplementary());
    EXPECT_TRUE(supplementary->is_supplementary() && !supplementary->is_secondary());
    EXPECT_NE(primary->genome()->str(), secondary->genome()->str());
    // The SAM record begins with the read id as its query name, followed by a tab.
    EXPECT_EQ(primary->sam_record()->str().rfind(read.read_id + "\t", 0), 0u);
    // 2048 is the SAM flag value for a supplementary alignment.
    EXPECT_NE(supplementary->sam_record()->str().find("\t2048\t"), std::string::npos);
    std::set<int32_t> hits;
    // Each alignment matches make_result's outcome at the same position, and their bed_hits
    // together must be exactly 1, 2 and 3.
    for (std::size_t i = 0; i < 3; ++i) {
        const tavik_ipc::AlignmentResults* alignment = called->alignments()->Get(static_cast<uint32_t>(i));
        const AlignmentOutcome& want = expected.alignments[i];
        EXPECT_EQ(alignment->genome_start(), want.genome_start);
        EXPECT_EQ(alignment->strand_start(), want.strand_start);
        EXPECT_EQ(alignment->mapping_quality(), want.mapping_quality);
        EXPECT_EQ(alignment->bed_lines()->str(), want.bed_lines) << "every alignment has its BED lines";
        EXPECT_NE(alignment->num_insertions(), alignment->num_deletions());
        EXPECT_NE(alignment->strand_start(), 0);
        hits.insert(alignment->bed_hits());
    }
    EXPECT_EQ(hits, (std::set<int32_t>{1, 2, 3}));
}

TEST(ReadExchange, ClassificationOnlyAsTheOptionsAsk) {
    StandinPeer peer;
    // A kit named without detect_barcodes classifies nothing; a front score below the minimum leaves it unclassified.
    const std::string plain = peer.connect(FAST, ">barcode_kits=SBK-STD12>detect_adapter=1");
    send_read(peer, plain, make_read(1, 1000), 1);
    const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, plain);
    const tavik_ipc::BarcodeArrangementResults* adapters = block_of(reply)->called_block()->barcode_results();
    ASSERT_NE(adapters, nullptr);
    // With the kit named but detect_barcodes off, no barcode kit or barcode is reported. Primer
    // and mid-strand adapter results stay null because they were not asked for.
    EXPECT_EQ(adapters->barcode_kit(), nullptr);
    EXPECT_EQ(adapters->barcode_front(), nullptr);
    EXPECT_EQ(adapters->primer_front(), nullptr);
    EXPECT_EQ(adapters->adapter_mid(), nullptr);
    EXPECT_NE(adapters->adapter_front(), nullptr);
    EXPECT_EQ(adapters->trim_front(), 0) << "nothing is trimmed unless asked";

    const std::string strict = peer.connect(FAST, ">barcode_kits=SBK-STD12>detect_barcodes=1"
                                                  ">min_score_barcode_front=100.000000");
    send_read(peer, strict, make_read(2, 1000), 1);
    const Message unclassified = peer.send(GET_FIRST_CALLED_BLOCK, strict);
    EXPECT_EQ(block_of(unclassified)->called_block()->barcode_results()->barcode_arrangement()->str(), "unclassified");

    // A kit named with no detection option at all produces no barcode_results table.
    const std::string none = peer.connect(FAST, ">barcode_kits=SBK-STD12");
    send_read(peer, none, make_read(3, 1000), 1);
    EXPECT_EQ(block_of(peer.send(GET_FIRST_CALLED_BLOCK, none))->called_block()->barcode_results(), nullptr);
}

// A kit with a fixed arrangement name reports that name. A lamp kit without targets leaves
// target_id null.
TEST(ReadExchange, FixedNameKitAndLampKitWithoutTargets) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST, ">barcode_kits=FIX-NORANGE>detect_barcodes=1>lamp_kit=LMP-PLAIN");
    send_read(peer, id, make_read(1, 1000), 1);
    const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
    const tavik_ipc::BarcodeArrangementResults* barcode = block_of(reply)->called_block()->barcode_results();
    ASSERT_NE(barcode, nullptr);
    EXPECT_EQ(barcode->barcode_arrangement()->str(), "fixed_barcode");
    EXPECT_EQ(barcode->lamp()->target_id(), nullptr);
}

// One case of a refused raw block, where reason_part is a piece of text that the BAD_REQUEST
// message must contain.
struct BadBlock {
    const char* name;
    std::vector<BlockShape> blocks;  // sent in order to one read of 1000 samples; the last one is refused
    const char* reason_part;
};

class BlockChecks : public ::testing::TestWithParam<BadBlock> {};

TEST_P(BlockChecks, RefuseBlocksOutOfOrderOrOfWrongLength) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    const RawRead read = make_read(4, 1000);
    const BadBlock& c = GetParam();
    // Sends every block except the last, and each of these must be accepted.
    for (std::size_t i = 0; i + 1 < c.blocks.size(); ++i) {
        ASSERT_EQ(peer.send(raw_block(id, read, c.blocks[i])).get_type(), RAW_BLOCK_ACCEPTED);
    }
    // A BAD_REQUEST reply reaches the test as a thrown BadRequest. FAIL runs only if the last
    // block was taken.
    try {
        peer.send(raw_block(id, read, c.blocks.back()));
        FAIL() << "no BAD_REQUEST";
    } catch (const BadRequest& error) {
        EXPECT_NE(std::string(error.what()).find(c.reason_part), std::string::npos) << error.what();
    }
    // The refused read is not held: the server has nothing to return.
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
}

// All cases use read tag 4 with 1000 samples. SkippedBlock sends block 2 right after block 0.
// ShortRead's blocks total 400 + 500 = 900 samples. SameTagTwice sends block 0 twice.
// NextWithoutFirst starts with block 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockChecks,
    ::testing::Values(
        BadBlock{"SkippedBlock", {{0, 3, 0, 400}, {2, 3, 400, 400}}, "block 2 arrived, expected block 1"},
        BadBlock{"RepeatedBlock", {{0, 3, 0, 400}, {1, 3, 400, 400}, {1, 3, 400, 200}}, "expected block 2"},
        BadBlock{"CountChanged", {{0, 3, 0, 400}, {1, 2, 400, 600}}, "num_blocks differs"},
        BadBlock{"ShortRead", {{0, 2, 0, 400}, {1, 2, 400, 500}}, "900 samples for a duration of 1000"},
        BadBlock{"TooManySamples", {{0, 1, 0, SIZE_MAX, 999}}, "exceed the duration"},
        BadBlock{"WholeReadTooShort", {{0, 1, 0, 700}}, "700 samples for a duration of 1000"},
        BadBlock{"NoBlockCount", {{0, 0, 0, 400}}, "block count is 0"},
        BadBlock{"NoReadId", {{0, 1, 0, SIZE_MAX, 0, false}}, "no read id"},
        BadBlock{"NextWithoutFirst", {{1, 2, 0, 400}}, "no read is being received"},
        BadBlock{"SameTagTwice", {{0, 2, 0, 500}, {0, 2, 0, 500}}, "already in flight"}),
    [](const ::testing::TestParamInfo<BadBlock>& info) { return std::string(info.param.name); });

// A batch with no reads, or one that holds the same tag twice, is refused, and neither leaves a
// read behind.
TEST(ReadExchange, BatchChecks) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    EXPECT_THROW(peer.send(batch(id, {})), BadRequest);
    EXPECT_THROW(peer.send(batch(id, {make_read(1, 100), make_read(1, 100)})), BadRequest);
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), NONE_PENDING);
}

// Asking for a further block when no read's result has been started is a bad request, not
// NONE_PENDING.
TEST(ReadExchange, NextCalledBlockWithoutAResultInTransitIsABadRequest) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    EXPECT_THROW(peer.send(GET_NEXT_CALLED_BLOCK, id, 5, "read_5"), BadRequest);
}

TEST(ReadExchange, StatisticsCountReadsInAndOutPerClient) {
    StandinPeer peer;
    const std::string a = peer.connect(FAST);
    const std::string b = peer.connect(FAST);
    // Client a sends one read and client b sends a batch of two, giving 3 reads in. Only a's read
    // is pulled, giving 1 read out.
    send_read(peer, a, make_read(1, 500), 1);
    EXPECT_EQ(peer.send(batch(b, {make_read(2, 300), make_read(3, 300)})).get_type(), BATCH_ACCEPTED);
    pull_read(peer, a);
    const Message reply = peer.send(GET_STATISTICS);
    ASSERT_EQ(reply.get_type(), RETURN_STATISTICS);
    const tavik_ipc::ServerStats* stats = reply.get_message_data()->content_as_ServerStats();
    EXPECT_EQ(stats->lifetime_reads_in(), 3u);
    EXPECT_EQ(stats->lifetime_reads_out(), 1u);
    EXPECT_EQ(stats->period_reads_in(), 3u);
    // The per-client entries follow connection order, a then b, each with its own in and out
    // counts.
    ASSERT_EQ(stats->client_statistics()->size(), 2u);
    EXPECT_EQ(stats->client_statistics()->Get(0)->input_read_count(), 1u);
    EXPECT_EQ(stats->client_statistics()->Get(0)->output_read_count(), 1u);
    EXPECT_EQ(stats->client_statistics()->Get(1)->input_read_count(), 2u);
    EXPECT_EQ(stats->client_statistics()->Get(1)->output_read_count(), 0u);
}

}  // namespace
}  // namespace standin_server::testing
