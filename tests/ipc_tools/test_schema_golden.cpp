// Frames laid out byte by byte from the wire tables (golden/*.hex) and read
// back with the generated schema code: a field given the wrong id or kind in
// the schema reads wrongly here, where a round trip through the same code would
// hide it.

#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/message.h"
#include "test_message_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace ipc_tools;
using namespace ipc_tools_test;

namespace {

// Reads a fixture: hexadecimal byte pairs, "#" to the end of a line is a comment.
Bytes read_fixture(const std::string& name) {
    // The fixture name is appended to the directory held in TAVIK_GOLDEN_DIR, so callers pass a
    // bare file name such as "read_block.hex".
    const std::string path = std::string(TAVIK_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path);
    // A missing file throws with the full path rather than yielding an empty buffer, so the test
    // fails on the fixture instead of on a decode of zero bytes.
    if (!in) {
        throw std::runtime_error("cannot open fixture " + path);
    }
    Bytes bytes;
    std::string line;
    while (std::getline(in, line)) {
        // When a line has no '#', find returns npos and substr keeps the whole line; "0a 0b # len"
        // keeps only "0a 0b ".
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word) {
            // Each whitespace-separated word is parsed as base 16, so "ff" gives 255. A word that
            // is not hex makes stoul throw std::invalid_argument, which aborts the whole read.
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

// The fixture bytes reach Message through frame_of, so decoding runs on bytes that no builder in
// this code wrote.
Message receive_fixture(const std::string& name) {
    auto frame = frame_of(read_fixture(name));
    return Message(std::move(frame));
}

// Absent string fields come back as null; mapping them to "<absent>" lets a test compare them
// without dereferencing null. A present empty string still reads as "", so the two cases stay
// apart.
std::string str(const flatbuffers::String* text) {
    return text ? text->str() : std::string("<absent>");
}

// An ASSERT_NE failure here returns only from this helper, not from the calling test, which keeps
// running on the root it was given.
void expect_envelope(const tavik_ipc::MessageData& root, const std::string& connection_id) {
    ASSERT_NE(root.version(), nullptr);
    EXPECT_EQ(root.version()->major(), 16u);
    EXPECT_EQ(root.version()->minor(), 0u);
    EXPECT_EQ(root.version()->patch(), 0u);
    EXPECT_EQ(str(root.connection_id()), connection_id);
}

}  // namespace

TEST(GoldenFrames, SimpleRequest) {
    const Message message = receive_fixture("simple_request.hex");
    ASSERT_EQ(message.get_type(), QUERY);
    const auto* root = message.get_message_data();
    expect_envelope(*root, "abc");
    ASSERT_EQ(root->content_type(), tavik_ipc::Content_SimpleRequestData);
    const auto* request = root->content_as_SimpleRequestData();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->type(), tavik_ipc::SimpleRequestType_QUERY);
    EXPECT_EQ(request->value(), 2u);
    EXPECT_EQ(str(request->text()), "hi");
    // Beyond the raw fields, the decoded QUERY request with value 2 must map to minimap_help
    // through get_query_code.
    EXPECT_EQ(get_query_code(message), QueryCode::minimap_help);
}

TEST(GoldenFrames, SimpleRequestMatchesWhatTheSimpleConstructorSends) {
    // Both encodings must read the same, even though the builder lays out differently.
    Message built(QUERY, "abc", 2, "hi");
    // The message built by the sending constructor is turned into wire bytes and parsed back
    // through the same receiving path the fixture uses. Fields are then compared one by one rather
    // than as buffers.
    auto frame = frame_of(wire_bytes(built));
    const Message sent(std::move(frame));
    const Message golden = receive_fixture("simple_request.hex");
    const auto* a = sent.get_message_data()->content_as_SimpleRequestData();
    const auto* b = golden.get_message_data()->content_as_SimpleRequestData();
    EXPECT_EQ(a->type(), b->type());
    EXPECT_EQ(a->value(), b->value());
    EXPECT_EQ(str(a->text()), str(b->text()));
    EXPECT_EQ(str(sent.get_message_data()->connection_id()), str(golden.get_message_data()->connection_id()));
}

TEST(GoldenFrames, ReadBlock) {
    const Message message = receive_fixture("read_block.hex");
    ASSERT_EQ(message.get_type(), PASS_NEXT_RAW_BLOCK);
    const auto* root = message.get_message_data();
    expect_envelope(*root, "client-9");
    const auto* block = root->content_as_ReadBlockData();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->type(), tavik_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
    EXPECT_EQ(block->read_tag(), 7u);
    EXPECT_EQ(block->block_index(), 1u);
    EXPECT_EQ(block->num_blocks(), 3u);
    EXPECT_EQ(block->duration(), 12000u);
    EXPECT_FLOAT_EQ(block->daq_offset(), 1.5f);
    EXPECT_FLOAT_EQ(block->daq_scaling(), 0.25f);
    EXPECT_EQ(str(block->read_id()), "read-1");
    ASSERT_NE(block->raw_signal(), nullptr);
    ASSERT_EQ(block->raw_signal()->size(), 3u);
    EXPECT_EQ(block->raw_signal()->Get(0), 1);
    EXPECT_EQ(block->raw_signal()->Get(1), -2);
    EXPECT_EQ(block->raw_signal()->Get(2), 300);
    // Fields missing from the frame must read as null, so this checks an omitted table as well as
    // the filled ones.
    EXPECT_EQ(block->called_block(), nullptr);
    ASSERT_NE(block->scaling_override(), nullptr);
    EXPECT_FLOAT_EQ(block->scaling_override()->median(), 2.0f);
    EXPECT_FLOAT_EQ(block->scaling_override()->med_abs_dev(), 0.5f);
    EXPECT_EQ(block->sub_tag(), 5u);
    EXPECT_EQ(str(block->strand_id()), "strand-1");
    // Every byte of this value differs, so swapped byte order or a field read at the wrong width
    // gives a different number.
    EXPECT_EQ(block->start_time(), 0x0102030405060708u);
    // 9000000000 is above 2^32 (4294967296), so it only matches if the field is read as 64 bits.
    EXPECT_EQ(block->num_corvane_events(), 9000000000u);
    const auto* pairing = block->duplex_pairing();
    ASSERT_NE(pairing, nullptr);
    EXPECT_FLOAT_EQ(pairing->sampling_rate(), 4000.0f);
    EXPECT_EQ(pairing->channel(), -12);
    EXPECT_EQ(pairing->mux(), 3u);
    EXPECT_EQ(str(pairing->run_id()), "run");
    EXPECT_EQ(block->duplex_strand_1(), nullptr);
    EXPECT_EQ(str(block->duplex_strand_2()), "partner");
}

TEST(GoldenFrames, CalledBlockWithOneAlignment) {
    const Message message = receive_fixture("called_block.hex");
    ASSERT_EQ(message.get_type(), RETURN_FIRST_CALLED_BLOCK);
    const auto* root = message.get_message_data();
    expect_envelope(*root, "client-9");
    const auto* block = root->content_as_ReadBlockData();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->read_tag(), 7u);
    EXPECT_EQ(block->block_index(), 0u);
    EXPECT_EQ(block->num_blocks(), 1u);
    const auto* called = block->called_block();
    ASSERT_NE(called, nullptr);
    EXPECT_EQ(called->total_moves(), 3u);
    EXPECT_EQ(called->block_moves(), 0u);
    EXPECT_EQ(called->sequence_length(), 4u);
    EXPECT_FLOAT_EQ(called->mean_qscore(), 12.5f);
    EXPECT_EQ(called->model_stride(), 5u);
    EXPECT_EQ(called->label_length(), 0u);
    EXPECT_EQ(str(called->sequence()), "ACGT");
    EXPECT_EQ(str(called->qstring()), "+,-.");
    EXPECT_EQ(called->scaling(), nullptr);
    // The union type is checked first because trace_as_FlipFlopTraceData returns null when the
    // stored type is a different member.
    EXPECT_EQ(called->trace_type(), tavik_ipc::TraceData_FlipFlopTraceData);
    const auto* trace = called->trace_as_FlipFlopTraceData();
    ASSERT_NE(trace, nullptr);
    ASSERT_NE(trace->moves(), nullptr);
    ASSERT_EQ(trace->moves()->size(), 3u);
    EXPECT_EQ(trace->moves()->Get(0), 1);
    EXPECT_EQ(trace->moves()->Get(1), 0);
    EXPECT_EQ(trace->moves()->Get(2), 1);
    EXPECT_EQ(trace->trace(), nullptr);
    EXPECT_EQ(called->base_mods(), nullptr);
    EXPECT_EQ(called->state_data(), nullptr);
    EXPECT_EQ(called->barcode_results(), nullptr);
    EXPECT_EQ(str(called->model_version_id()), "model-7");

    ASSERT_NE(called->alignments(), nullptr);
    ASSERT_EQ(called->alignments()->size(), 1u);
    const auto* alignment = called->alignments()->Get(0);
    EXPECT_EQ(str(alignment->genome()), "chr1");
    EXPECT_EQ(alignment->genome_start(), 100);
    EXPECT_EQ(alignment->genome_end(), 104);
    EXPECT_EQ(alignment->strand_start(), 0);
    EXPECT_FLOAT_EQ(alignment->identity(), 0.75f);
    EXPECT_FLOAT_EQ(alignment->accuracy(), 0.0f);
    EXPECT_EQ(alignment->strand_score(), -3);
    EXPECT_EQ(str(alignment->sam_record()), "read-1\t16\tchr1");
    EXPECT_EQ(alignment->bed_hits(), 2);
    EXPECT_EQ(alignment->bed_lines(), nullptr);
    EXPECT_EQ(alignment->direction(), '-');
    EXPECT_EQ(alignment->mapping_quality(), 60);
    EXPECT_FALSE(alignment->is_secondary());
    // The two flags are set differently so that swapped ids for is_secondary and is_supplementary
    // would fail.
    EXPECT_TRUE(alignment->is_supplementary());
}

TEST(GoldenFrames, ConfigurationReply) {
    const Message message = receive_fixture("config_reply.hex");
    ASSERT_EQ(message.get_type(), RETURN_CONFIGS);
    const auto* root = message.get_message_data();
    // The reply carries no connection_id, so str reports the absent marker.
    expect_envelope(*root, "<absent>");
    const auto* data = root->content_as_ConfigData();
    ASSERT_NE(data, nullptr);

    ASSERT_NE(data->configurations(), nullptr);
    ASSERT_EQ(data->configurations()->size(), 1u);
    const auto* config = data->configurations()->Get(0);
    EXPECT_FLOAT_EQ(config->qscore_offset(), 33.0f);
    EXPECT_FLOAT_EQ(config->qscore_scale(), 1.25f);
    EXPECT_FLOAT_EQ(config->temp_weight(), 0.5f);
    EXPECT_FLOAT_EQ(config->temp_bias(), -0.5f);
    // 4294967295 is 2^32 − 1 with all 32 bits set. If the field were read as signed it would be
    // −1, and widening would not give this value.
    EXPECT_EQ(std::uint64_t{config->model_stride()}, 4294967295u) << "no sign extension";
    EXPECT_EQ(config->label_length(), 4u);
    EXPECT_EQ(str(config->name()), "dna_fast");
    EXPECT_EQ(str(config->model_type()), "crf");
    EXPECT_EQ(config->reserved_8(), 88u);
    EXPECT_EQ(config->reserved_9(), 99u);
    EXPECT_EQ(str(config->model_version_id()), "v3");
    EXPECT_TRUE(config->int8_mode());
    EXPECT_TRUE(config->duplex());

    ASSERT_NE(data->alignment_indices(), nullptr);
    ASSERT_EQ(data->alignment_indices()->size(), 1u);
    EXPECT_EQ(str(data->alignment_indices()->Get(0)->index_name()), "/ref/x.mmi");
    EXPECT_EQ(str(data->alignment_indices()->Get(0)->alignment_file_header()), "@SQ\tSN:chr1\tLN:9");

    ASSERT_NE(data->reserved_2(), nullptr);
    ASSERT_EQ(data->reserved_2()->size(), 1u);
    // reserved_2 is a vector of plain strings, so each element is read with str() directly, not
    // through a table accessor.
    EXPECT_EQ(data->reserved_2()->Get(0)->str(), "extra");

    ASSERT_NE(data->barcode_kits(), nullptr);
    ASSERT_EQ(data->barcode_kits()->size(), 1u);
    const auto* kit = data->barcode_kits()->Get(0);
    EXPECT_EQ(str(kit->kit_name()), "KIT-001");
    EXPECT_FALSE(kit->is_dual());
    EXPECT_TRUE(kit->is_both_ends());
    EXPECT_TRUE(kit->uses_barcode_12a());
    EXPECT_EQ(kit->first_index(), 1);
    EXPECT_EQ(kit->last_index(), 24);
    // -1 checks that this index is read as a signed field.
    EXPECT_EQ(kit->first_inner_index(), -1);
    EXPECT_EQ(kit->last_inner_index(), 7);
    EXPECT_EQ(str(kit->barcode_name_pattern()), "barcode%02i");

    ASSERT_NE(data->lamp_kits(), nullptr);
    ASSERT_EQ(data->lamp_kits()->size(), 1u);
    const auto* lamp = data->lamp_kits()->Get(0);
    EXPECT_EQ(str(lamp->kit_name()), "LAMP-1");
    EXPECT_EQ(lamp->first_index(), 3);
    EXPECT_EQ(lamp->last_index(), 5);
    EXPECT_EQ(str(lamp->barcode_name_pattern()), "FIP%02i");
    ASSERT_NE(lamp->targets(), nullptr);
    ASSERT_EQ(lamp->targets()->size(), 2u);
    EXPECT_EQ(lamp->targets()->Get(0)->str(), "ACTB");
    // The second target is present but empty and must read as "", not as the absent marker.
    EXPECT_EQ(lamp->targets()->Get(1)->str(), "");
}

TEST(GoldenFrames, StatisticsReply) {
    const Message message = receive_fixture("stats_reply.hex");
    ASSERT_EQ(message.get_type(), RETURN_STATISTICS);
    const auto* stats = message.get_message_data()->content_as_ServerStats();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->lifetime_reads_in(), 1u);
    // 4294967298 is 2^32 + 2. A read of only the low 32 bits would give 2.
    EXPECT_EQ(stats->lifetime_reads_out(), 4294967298u);
    EXPECT_EQ(stats->period_reads_in(), 3u);
    EXPECT_EQ(stats->period_reads_out(), 4u);
    ASSERT_NE(stats->client_statistics(), nullptr);
    ASSERT_EQ(stats->client_statistics()->size(), 2u);
    // The two client entries hold different counts, including a zero, so reading entries in the
    // wrong order or from a shared offset would show.
    EXPECT_EQ(stats->client_statistics()->Get(0)->input_read_count(), 10u);
    EXPECT_EQ(stats->client_statistics()->Get(0)->output_read_count(), 9u);
    EXPECT_EQ(stats->client_statistics()->Get(1)->input_read_count(), 6u);
    EXPECT_EQ(stats->client_statistics()->Get(1)->output_read_count(), 0u);
}

// Every fixture is cut at each length from 8 bytes up to one byte short of full, and each cut must
// be refused with std::runtime_error rather than read.
TEST(GoldenFrames, EveryProperPrefixIsRefused) {
    for (const char* name :
         {"simple_request.hex", "read_block.hex", "called_block.hex", "config_reply.hex", "stats_reply.hex"}) {
        const Bytes full = read_fixture(name);
        for (std::size_t size = 8; size < full.size(); ++size) {
            // The cast gives the iterator offset its signed difference type. Each prefix is a
            // fresh copy, so the full buffer is reused for every length.
            auto frame = frame_of(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
            // The name and cut length are streamed into the failure message, so a prefix that
            // decodes without throwing is identified exactly.
            EXPECT_THROW(Message{std::move(frame)}, std::runtime_error) << name << " cut to " << size;
        }
    }
}
