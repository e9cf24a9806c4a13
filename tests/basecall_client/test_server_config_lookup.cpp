// Reading the configuration details and the alignment SAM header out of RETURN_CONFIGS tables,
// and the error states of refused loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basecall_client/connection_error_states.h"
#include "basecall_client/server_config_lookup.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {
namespace {

// Builds and finishes one ConfigData table; the builder keeps the bytes.
class ConfigDataMaker {
public:
    // Only the name, qscore scale, stride, model type and duplex flag vary; the other fields are
    // the same for every configuration, read back by the tests as offset 0.25, weight 0.5, bias
    // 0.75 and label length 3. A null model type leaves that string absent.
    void add_config(const char* name, float qscore_scale, uint32_t model_stride, const char* model_type = nullptr,
                    bool duplex = false) {
        m_configs.push_back(tavik_ipc::CreateConfigurationDirect(m_builder, 0.25f, qscore_scale, 0.5f, 0.75f,
                                                                 model_stride, 3, name, model_type, 7, 9, nullptr,
                                                                 true, duplex));
    }
    // A null header leaves the field absent; the lookup still finds the index and gives an empty
    // header.
    void add_index(const char* name, const char* header) {
        m_indices.push_back(tavik_ipc::CreateAlignmentIndexDataDirect(m_builder, name, header));
    }
    // Passing false writes no configuration or index vectors, leaving both tables absent. The
    // returned root points into the builder's buffer, so it stays valid only while this maker
    // lives.
    const tavik_ipc::ConfigData* finish(bool with_vectors = true) {
        // Offset 0 means the field is never written, which readers see as absent.
        const auto configs = with_vectors ? m_builder.CreateVector(m_configs) : 0;
        const auto indices = with_vectors ? m_builder.CreateVector(m_indices) : 0;
        m_builder.Finish(tavik_ipc::CreateConfigData(m_builder, configs, indices));
        return flatbuffers::GetRoot<tavik_ipc::ConfigData>(m_builder.GetBufferPointer());
    }

private:
    flatbuffers::FlatBufferBuilder m_builder;
    std::vector<flatbuffers::Offset<tavik_ipc::Configuration>> m_configs;
    std::vector<flatbuffers::Offset<tavik_ipc::AlignmentIndexData>> m_indices;
};

// "other" is skipped and the second "wanted" is ignored: the first entry whose name matches
// supplies every detail.
TEST(ServerConfigLookup, FirstConfigOfTheNameFillsTheDetails) {
    ConfigDataMaker maker;
    maker.add_config("other", 2.0f, 6);
    // A zero scale, the largest uint32 stride and a null model type test the edge readings below.
    maker.add_config("wanted", 0.0f, 4294967295u, nullptr, true);  // no qscore_scale, no texts
    maker.add_config("wanted", 3.0f, 8, "second");
    const auto details = find_config_details(maker.finish(), "wanted");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->config_name, "wanted");
    EXPECT_FLOAT_EQ(details->qscore_offset, 0.25f);
    EXPECT_FLOAT_EQ(details->qscore_scale, 0.0f) << "an absent scale is the wire's 0.0, not the default 1.0";
    EXPECT_FLOAT_EQ(details->temp_weight, 0.5f);
    EXPECT_FLOAT_EQ(details->temp_bias, 0.75f);
    EXPECT_EQ(details->model_stride, 4294967295u) << "widened without sign extension";
    EXPECT_EQ(details->label_length, 3u);
    EXPECT_EQ(details->model_type, "");
    EXPECT_EQ(details->model_version_id, "");
    EXPECT_TRUE(details->int8_mode);
    EXPECT_TRUE(details->duplex);
    EXPECT_FLOAT_EQ(details->beam_cut, 100.0f);
    EXPECT_EQ(details->beam_width, 40u);
}

// Case and a trailing space both prevent a match; there is no trimming or case folding.
TEST(ServerConfigLookup, NameMustMatchExactly) {
    ConfigDataMaker maker;
    maker.add_config("Wanted", 1.0f, 5);
    maker.add_config("wanted ", 1.0f, 5);
    EXPECT_FALSE(find_config_details(maker.finish(), "wanted"));
}

// A missing table and a null ConfigData pointer both give an empty result instead of failing.
TEST(ServerConfigLookup, AbsentTablesMeanNothingIsAvailable) {
    ConfigDataMaker maker;
    const tavik_ipc::ConfigData* data = maker.finish(false);
    EXPECT_FALSE(find_config_details(data, "wanted"));
    EXPECT_FALSE(find_alignment_file_header(data, "/ref.mmi"));
    EXPECT_FALSE(find_config_details(nullptr, "wanted"));
    EXPECT_FALSE(find_alignment_file_header(nullptr, "/ref.mmi"));
}

// Only the exact path matches: "ref.mmi" is not taken for "/data/ref.mmi", the first of two equal
// names wins, and an index found with no header returns "" rather than nothing.
TEST(ServerConfigLookup, FirstIndexOfTheCanonicalNameGivesItsHeader) {
    ConfigDataMaker maker;
    maker.add_index("ref.mmi", "@HD\trelative\n");
    maker.add_index("/data/ref.mmi", "@HD\tfirst\n");
    maker.add_index("/data/ref.mmi", "@HD\tsecond\n");
    maker.add_index("/data/bare.mmi", nullptr);
    const tavik_ipc::ConfigData* data = maker.finish();
    EXPECT_EQ(find_alignment_file_header(data, "/data/ref.mmi").value_or("none"), "@HD\tfirst\n");
    EXPECT_EQ(find_alignment_file_header(data, "/data/bare.mmi").value_or("none"), "");
    EXPECT_FALSE(find_alignment_file_header(data, "/elsewhere/ref.mmi"));
}

// Only LOAD_INDEX tells invalid aligner options apart from an unavailable index; LOAD_BED and
// LOAD_CONFIG map to one code whatever the reply, and any other request gives failed. The message
// passes through unchanged, and each failure names its request and reply.
TEST(LoadRequestErrorState, CodeTellsWhichFileWasRefused) {
    using ipc_tools::MessageType;
    struct Row {
        MessageType request;
        MessageType reply;
        ConnectionError code;
    };
    const std::vector<Row> rows = {
        {ipc_tools::LOAD_INDEX, ipc_tools::INVALID_ALIGNER_OPTIONS, ConnectionError::invalid_aligner_options},
        {ipc_tools::LOAD_INDEX, ipc_tools::REQUEST_FAILED, ConnectionError::align_index_unavailable},
        {ipc_tools::LOAD_BED, ipc_tools::REQUEST_FAILED, ConnectionError::bed_file_unavailable},
        {ipc_tools::LOAD_BED, ipc_tools::INVALID_ALIGNER_OPTIONS, ConnectionError::bed_file_unavailable},
        {ipc_tools::LOAD_CONFIG, ipc_tools::REQUEST_FAILED, ConnectionError::basecall_config_unavailable},
        {ipc_tools::LOAD_CONFIG, ipc_tools::INVALID_ALIGNER_OPTIONS, ConnectionError::basecall_config_unavailable},
        {ipc_tools::CONNECT, ipc_tools::REQUEST_FAILED, ConnectionError::failed},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(create_load_request_error_state(row.request, row.reply, "why"), (ErrorState{row.code, "why"}))
            << ipc_tools::message_type_as_string(row.request) << " / " << ipc_tools::message_type_as_string(row.reply);
    }
}

}  // namespace
}  // namespace basecall_service
