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
    const std::string path = std::string(TAVIK_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open fixture " + path);
    }
    Bytes bytes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

Message receive_fixture(const std::string& name) {
    auto frame = frame_of(read_fixture(name));
    return Message(std::move(frame));
}

std::string str(const flatbuffers::String* text) {
    return text ? text->str() : std::string("<absent>");
}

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
    EXPECT_EQ(get_query_code(message), QueryCode::minimap_help);
}

TEST(GoldenFrames, SimpleRequestMatchesWhatTheSimpleConstructorSends) {
    // Both encodings must read the same, even though the builder lays out differently.
    Message built(QUERY, "abc", 2, "hi");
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
    EXPECT_EQ(block->called_block(), nullptr);
    ASSERT_NE(block->scaling_override(), nullptr);
    EXPECT_FLOAT_EQ(block->scaling_override()->median(), 2.0f);
    EXPECT_FLOAT_EQ(block->scaling_override()->med_abs_dev(), 0.5f);
    EXPECT_EQ(block->sub_tag(), 5u);
    EXPECT_EQ(str(block->strand_id()), "strand-1");
    EXPECT_EQ(block->start_time(), 0x0102030405060708u);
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
    EXPECT_TRUE(alignment->is_supplementary());
}

TEST(GoldenFrames, EveryProperPrefixIsRefused) {
    for (const char* name : {"simple_request.hex", "read_block.hex", "called_block.hex"}) {
        const Bytes full = read_fixture(name);
        for (std::size_t size = 8; size < full.size(); ++size) {
            auto frame = frame_of(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)));
            EXPECT_THROW(Message{std::move(frame)}, std::runtime_error) << name << " cut to " << size;
        }
    }
}
