// Every message kind: built the way this system or the server builds it, sent
// as a frame, received, verified, classified and named.

#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"
#include "test_message_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace ipc_tools;
using namespace ipc_tools_test;

namespace {

// One row of the expected vocabulary: the kind, its printed name, and where a writer puts it in
// the envelope's union.
struct KindRow {
    MessageType kind;
    const char* name;
    std::uint8_t content_type;  // union member carrying the kind
    std::uint32_t sub_type;     // `type` field inside that member, where it has one
};

// Written out from the protocol's table of kinds, independently of the maps under test.
const KindRow KINDS[] = {
    {UNSET, "UNSET", 0, 0},
    {INVALID_PROTOCOL, "INVALID_PROTOCOL", 0, 0},
    {BAD_REQUEST, "BAD_REQUEST", 2, 10},
    {CONNECT, "CONNECT", 1, 0},
    {CONNECTED, "CONNECTED", 2, 0},
    {INVALID_CONFIG, "INVALID_CONFIG", 2, 3},
    {INVALID_BARCODE_KIT, "INVALID_BARCODE_KIT", 2, 4},
    {INVALID_ALIGNER_OPTIONS, "INVALID_ALIGNER_OPTIONS", 2, 19},
    {INVALID_INDEX, "INVALID_INDEX", 2, 11},
    {INVALID_BED, "INVALID_BED", 2, 12},
    {INDEX_NO_SEQ, "INDEX_NO_SEQ", 2, 13},
    {DISCONNECT, "DISCONNECT", 1, 1},
    {DISCONNECTED, "DISCONNECTED", 2, 1},
    {TERMINATE, "TERMINATE", 1, 2},
    {SHUTTING_DOWN, "SHUTTING_DOWN", 2, 2},
    {GET_STATISTICS, "GET_STATISTICS", 1, 3},
    {RETURN_STATISTICS, "RETURN_STATISTICS", 6, 0},
    {LOAD_CONFIG, "LOAD_CONFIG", 1, 4},
    {GET_CONFIGS, "GET_CONFIGS", 1, 5},
    {RETURN_CONFIGS, "RETURN_CONFIGS", 5, 0},
    {LOAD_INDEX, "LOAD_INDEX", 1, 8},
    {GET_INDICES, "GET_INDICES", 1, 9},
    {LOAD_BED, "LOAD_BED", 1, 10},
    {PASS_FIRST_RAW_BLOCK, "PASS_FIRST_RAW_BLOCK", 3, 0},
    {NOT_READY, "NOT_READY", 2, 8},
    {PASS_NEXT_RAW_BLOCK, "PASS_NEXT_RAW_BLOCK", 3, 1},
    {PASS_READ_BATCH, "PASS_READ_BATCH", 4, 0},
    {CLIENT_NOT_RECOGNISED, "CLIENT_NOT_RECOGNISED", 2, 5},
    {RAW_BLOCK_ACCEPTED, "RAW_BLOCK_ACCEPTED", 2, 6},
    {BATCH_ACCEPTED, "BATCH_ACCEPTED", 2, 7},
    {GET_FIRST_CALLED_BLOCK, "GET_FIRST_CALLED_BLOCK", 1, 6},
    {RETURN_FIRST_CALLED_BLOCK, "RETURN_FIRST_CALLED_BLOCK", 3, 2},
    {NONE_PENDING, "NONE_PENDING", 2, 9},
    {GET_NEXT_CALLED_BLOCK, "GET_NEXT_CALLED_BLOCK", 1, 7},
    {RETURN_NEXT_CALLED_BLOCK, "RETURN_NEXT_CALLED_BLOCK", 3, 3},
    {RETURN_COMPLETED_BATCH, "RETURN_COMPLETED_BATCH", 4, 1},
    {GET_BARCODE_KITS, "GET_BARCODE_KITS", 1, 11},
    {GET_LAMP_KITS, "GET_LAMP_KITS", 1, 12},
    {HEARTBEAT_PING, "HEARTBEAT_PING", 1, 13},
    {HEARTBEAT_ECHO, "HEARTBEAT_ECHO", 2, 14},
    {QUERY, "QUERY", 1, 14},
    {RESPONSE, "RESPONSE", 2, 15},
    {LOADING, "LOADING", 2, 16},
    {SUCCESS, "SUCCESS", 2, 17},
    {REQUEST_FAILED, "REQUEST_FAILED", 2, 18},
    {NO_MORE_DATA, "NO_MORE_DATA", 1, 15},
};

// Simple kinds are the ones carried by the simple request or reply tables. Every other content
// type needs its own builder branch in build.
bool is_simple(const KindRow& row) {
    return row.content_type == tavik_ipc::Content_SimpleRequestData ||
           row.content_type == tavik_ipc::Content_SimpleReplyData;
}

// Builds a message of the row's kind the way its writer would: the simple
// constructor for simple kinds, a builder for the tables the server or the
// block builders write.
Message build(const KindRow& row) {
    // For simple kinds the constructor chooses the member and sub-type itself. The later checks
    // compare what it chose against the row.
    if (is_simple(row)) {
        return Message(row.kind, "conn-1", 0, "");
    }
    flatbuffers::FlatBufferBuilder builder;
    flatbuffers::Offset<void> content;
    // Only block and batch members get a type field. Config and stats tables mark their kind by
    // member alone, and member 0 (UNSET) falls to default and leaves the content offset null.
    switch (row.content_type) {
    case tavik_ipc::Content_ReadBlockData: {
        tavik_ipc::ReadBlockDataBuilder block(builder);
        block.add_type(static_cast<tavik_ipc::ReadBlockType>(row.sub_type));
        content = block.Finish().Union();
        break;
    }
    case tavik_ipc::Content_ReadBatchData: {
        tavik_ipc::ReadBatchDataBuilder batch(builder);
        batch.add_type(static_cast<tavik_ipc::ReadBatchType>(row.sub_type));
        content = batch.Finish().Union();
        break;
    }
    case tavik_ipc::Content_ConfigData:
        content = tavik_ipc::CreateConfigData(builder).Union();
        break;
    case tavik_ipc::Content_ServerStats:
        content = tavik_ipc::CreateServerStats(builder, 1, 2, 3, 4).Union();
        break;
    default:
        break;  // no content
    }
    finish_envelope(builder, row.content_type, content);
    // Message taken from a finished builder, the way a writer of non-simple tables produces one.
    return Message(builder);
}

// Reads the type field of whichever member the envelope holds. Members without such a field give
// 0, which matches the zero sub_type in their rows.
std::uint32_t sub_type_of(const tavik_ipc::MessageData& root) {
    switch (root.content_type()) {
    case tavik_ipc::Content_SimpleRequestData: return root.content_as_SimpleRequestData()->type();
    case tavik_ipc::Content_SimpleReplyData: return root.content_as_SimpleReplyData()->type();
    case tavik_ipc::Content_ReadBlockData: return root.content_as_ReadBlockData()->type();
    case tavik_ipc::Content_ReadBatchData: return root.content_as_ReadBatchData()->type();
    default: return 0;
    }
}

class EveryKind : public ::testing::TestWithParam<KindRow> {};

}  // namespace

TEST(MessageKinds, TableCoversEveryKindOnceInValueOrder) {
    // The table is indexed by value: KINDS[v].kind must equal v for every v below
    // MESSAGE_TYPE_COUNT. So the table cannot have gaps, duplicates or reordered rows.
    ASSERT_EQ(std::size(KINDS), MESSAGE_TYPE_COUNT);
    for (std::uint32_t value = 0; value < MESSAGE_TYPE_COUNT; ++value) {
        EXPECT_EQ(KINDS[value].kind, value);
    }
}

TEST_P(EveryKind, IsNamed) {
    EXPECT_EQ(message_type_as_string(GetParam().kind), GetParam().name);
}

TEST_P(EveryKind, BuildsVerifiesAndClassifiesAfterTheWire) {
    const auto& row = GetParam();
    // A received frame with a different identifier is classified INVALID_PROTOCOL and left empty.
    // A FlatBuffers buffer keeps its file identifier in bytes 4 to 7, so overwriting those bytes
    // is enough to make such a frame.
    if (row.kind == INVALID_PROTOCOL) {
        // Only a received frame of another protocol generation has this kind.
        Message other(HEARTBEAT_PING, "", 0, "");
        Bytes wire = wire_bytes(other);
        std::memcpy(wire.data() + 4, "0017", 4);
        auto frame = frame_of(wire);
        const Message refused(std::move(frame));
        EXPECT_EQ(refused.get_type(), INVALID_PROTOCOL);
        EXPECT_TRUE(refused.empty());
        return;
    }
    Message built = build(row);
    EXPECT_EQ(built.get_type(), row.kind);
    ASSERT_FALSE(built.empty());

    // transfer_to_zmq moves the bytes out. The sender is left empty and of kind UNSET, as the next
    // two checks expect.
    const Bytes wire = wire_bytes(built);
    EXPECT_TRUE(built.empty());
    EXPECT_EQ(built.get_type(), UNSET);

    auto frame = frame_of(wire);
    const Message received(std::move(frame));
    // The receiver works out the kind from the envelope's member and sub-type. This round trip
    // therefore shows that classification agrees with the table.
    EXPECT_EQ(received.get_type(), row.kind);
    const auto* root = received.get_message_data();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->content_type(), row.content_type);
    EXPECT_EQ(sub_type_of(*root), row.sub_type);
    const auto version = received.get_protocol_version();
    if (row.kind != UNSET) {
        EXPECT_EQ(version.major(), 16u);
    }
    EXPECT_EQ(version.minor(), 0u);
    EXPECT_EQ(version.patch(), 0u);
}

TEST_P(EveryKind, SimpleKindsAndOnlyThoseHaveASimpleForm) {
    const auto& row = GetParam();
    // simple_content_of gives the member and sub-type for a kind. It has a value exactly for the
    // rows whose content type is simple.
    const auto content = simple_content_of(row.kind);
    ASSERT_EQ(content.has_value(), is_simple(row));
    if (!content) {
        // For a non-simple kind the simple constructor must throw runtime_error with this exact
        // text. Reaching FAIL means a message was built anyway.
        try {
            Message(row.kind, "", 0, "");
            FAIL() << "a simple message of kind " << row.name << " was built";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid MessageType for simple message constructor.");
        }
        return;
    }
    EXPECT_EQ(content->member, row.content_type);
    EXPECT_EQ(content->sub_type, row.sub_type);
    // The forward maps agree with the reverse map.
    if (content->member == tavik_ipc::Content_SimpleRequestData) {
        EXPECT_EQ(SIMPLE_REQUEST_KINDS.at(content->sub_type), row.kind);
    } else {
        EXPECT_EQ(SIMPLE_REPLY_KINDS.at(content->sub_type), row.kind);
    }
}

// Each row becomes its own test instance, named after the kind, e.g.
// AllKinds/EveryKind.IsNamed/QUERY.
INSTANTIATE_TEST_SUITE_P(AllKinds, EveryKind, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<KindRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(MessageKinds, ValuesOutsideTheVocabularyAreUnknown) {
    // The 46 rows take the values 0 to 45. So 46 is the first value past the vocabulary, 47 is
    // next to it, and 1000 and the largest 32-bit value lie far beyond.
    for (const std::uint32_t value : {46u, 47u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(message_type_as_string(static_cast<MessageType>(value)), "<unknown>");
        EXPECT_FALSE(simple_content_of(static_cast<MessageType>(value)).has_value());
        EXPECT_THROW(Message(static_cast<MessageType>(value), "", 0, ""), std::runtime_error);
    }
}
