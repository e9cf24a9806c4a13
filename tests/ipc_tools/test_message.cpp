// The message envelope: wrapping received frames, building simple messages,
// adopting builders, copying, moving and handing frames to ZeroMQ.

#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/message.h"
#include "test_message_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace ipc_tools;
using namespace ipc_tools_test;

namespace {

// The exact text the receiving constructor throws when a frame with the expected identifier fails
// verification.
constexpr char INVALID_DATA[] = "Invalid MessageData in Message.";

// Reads whether a field slot is present in a table's vtable.
template <typename T>
bool has_field(const T* table, flatbuffers::voffset_t slot) {
    // CheckField reports whether the table's vtable holds a slot for the field. A builder leaves
    // out fields set to their default, so a missing slot shows the value was never given.
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(slot);
}

// The first four bytes are the little-endian root offset. The value 8 points just past the 4-byte
// identifier, at the buffer's end, so there is no table to read.
Bytes header_only(const char* identifier) {
    Bytes bytes(8, 0);
    bytes[0] = 8;
    std::memcpy(bytes.data() + 4, identifier, 4);
    return bytes;
}

// Passes only if construction throws std::runtime_error with exactly INVALID_DATA. If a frame is
// accepted instead, the failure reports the type it was classified as.
void expect_invalid_data(Bytes bytes) {
    auto frame = frame_of(bytes);
    try {
        Message message(std::move(frame));
        FAIL() << "frame accepted as " << message_type_as_string(message.get_type());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), INVALID_DATA);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Received frames
// ---------------------------------------------------------------------------

TEST(ReceivedFrame, TooShortIsUnsetAndStaysWithTheCaller) {
    // All these sizes are shorter than the 8-byte header. Each must give UNSET and an empty
    // message. The frame's size is unchanged after std::move because the constructor declines to
    // take it.
    for (std::size_t size : {0u, 1u, 4u, 7u}) {
        Bytes bytes = header_only("0016");
        bytes.resize(size);
        auto frame = frame_of(bytes);
        const Message message(std::move(frame));
        EXPECT_EQ(message.get_type(), UNSET) << size;
        EXPECT_TRUE(message.empty());
        EXPECT_EQ(frame.size(), size) << "the frame must stay with the caller";
    }
}

// The identifier is right, but the offset leads to no table, so verification must fail.
TEST(ReceivedFrame, IdentifierOnlyFailsVerification) {
    expect_invalid_data(header_only("0016"));
}

TEST(ReceivedFrame, AnotherIdentifierIsInvalidProtocolAndStaysWithTheCaller) {
    Bytes bytes = simple_frame(tavik_ipc::Content_SimpleRequestData, 13, 0);
    // Replacing the identifier yields INVALID_PROTOCOL instead of a verification error. Nothing is
    // kept, so the version reads 0.0.0 and get_message_data throws.
    std::memcpy(bytes.data() + 4, "0015", 4);
    auto frame = frame_of(bytes);
    const Message message(std::move(frame));
    EXPECT_EQ(message.get_type(), INVALID_PROTOCOL);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(frame.size(), bytes.size());
    const auto version = message.get_protocol_version();
    EXPECT_EQ(version.major(), 0u);
    EXPECT_EQ(version.minor(), 0u);
    EXPECT_EQ(version.patch(), 0u);
    EXPECT_THROW(message.get_message_data(), std::runtime_error);
}

namespace {

struct ClassificationCase {
    const char* name;
    Bytes frame;
    MessageType expected;
};

// Sets the union type but passes a null content offset, so the selected member has no table behind
// it.
Bytes envelope_without_content_table(std::uint8_t content_type) {
    flatbuffers::FlatBufferBuilder builder;
    finish_envelope(builder, content_type, flatbuffers::Offset<void>());
    return bytes_of(builder);
}

Bytes simple_table_without_type(std::uint8_t member) {
    // Type 0 is the default, so the builder leaves the field out.
    return simple_frame(member, 0, 5, "text");
}

// Sub-type values past each enum give UNSET, including a value with the top bit set. A missing
// type field reads as default 0, which selects each table's first kind. Member 0, or members 1 to
// 4 with no table, give UNSET, while members 5 and 6 are classified by the member alone.
std::vector<ClassificationCase> classification_cases() {
    using tavik_ipc::Content_SimpleReplyData;
    using tavik_ipc::Content_SimpleRequestData;
    return {
        {"RequestSubTypeOutOfRange", simple_frame(Content_SimpleRequestData, 16, 0), UNSET},
        {"RequestSubTypeFarOutOfRange", simple_frame(Content_SimpleRequestData, 0x80000000u, 0), UNSET},
        {"ReplySubTypeOutOfRange", simple_frame(Content_SimpleReplyData, 20, 0), UNSET},
        {"RequestWithoutType", simple_table_without_type(Content_SimpleRequestData), CONNECT},
        {"ReplyWithoutType", simple_table_without_type(Content_SimpleReplyData), CONNECTED},
        {"BlockWithoutType", block_frame(0), PASS_FIRST_RAW_BLOCK},
        {"BlockTypeOutOfRange", block_frame(4), UNSET},
        {"BatchWithoutType", batch_frame(0), PASS_READ_BATCH},
        {"BatchTypeOutOfRange", batch_frame(2), UNSET},
        {"NoContent", envelope_without_content_table(0), UNSET},
        {"RequestMemberWithoutTable", envelope_without_content_table(1), UNSET},
        {"ReplyMemberWithoutTable", envelope_without_content_table(2), UNSET},
        {"BlockMemberWithoutTable", envelope_without_content_table(3), UNSET},
        {"BatchMemberWithoutTable", envelope_without_content_table(4), UNSET},
        {"ConfigMemberWithoutTable", envelope_without_content_table(5), RETURN_CONFIGS},
        {"StatsMemberWithoutTable", envelope_without_content_table(6), RETURN_STATISTICS},
    };
}

class Classification : public ::testing::TestWithParam<ClassificationCase> {};

}  // namespace

// Types are compared as strings so failures show readable names. get_message_data is non-null in
// every case: UNSET here marks unrecognised content in a frame that still verified.
TEST_P(Classification, ReceivedFrameVerifiesAndClassifies) {
    auto frame = frame_of(GetParam().frame);
    const Message message(std::move(frame));
    EXPECT_EQ(message_type_as_string(message.get_type()), message_type_as_string(GetParam().expected));
    EXPECT_NE(message.get_message_data(), nullptr);
}

// Names each instance after its case, for example
// Frames/Classification.ReceivedFrameVerifiesAndClassifies/NoContent.
INSTANTIATE_TEST_SUITE_P(Frames, Classification, ::testing::ValuesIn(classification_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each classifier answers UNSET for a null root instead of dereferencing it.
TEST(Classification, NullRootIsUnset) {
    EXPECT_EQ(Message::check_message_type(nullptr), UNSET);
    EXPECT_EQ(Message::simple_request_type(nullptr), UNSET);
    EXPECT_EQ(Message::simple_reply_type(nullptr), UNSET);
    EXPECT_EQ(Message::read_block_type(nullptr), UNSET);
    EXPECT_EQ(Message::read_batch_type(nullptr), UNSET);
}

// ---------------------------------------------------------------------------
// Simple messages
// ---------------------------------------------------------------------------

TEST(SimpleMessage, HeartbeatCarriesOnlyWhatWasGiven) {
    // A value of 0 and empty text leave the value and text fields out of the table. The envelope
    // still carries the connection id and the version stamp 16.0.0.
    Message ping(HEARTBEAT_PING, "conn-42", 0, "");
    ASSERT_EQ(ping.get_type(), HEARTBEAT_PING);
    const auto* root = ping.get_message_data();
    ASSERT_NE(root->connection_id(), nullptr);
    EXPECT_EQ(root->connection_id()->str(), "conn-42");
    ASSERT_NE(root->version(), nullptr);
    EXPECT_EQ(root->version()->major(), 16u);
    EXPECT_EQ(root->version()->minor(), 0u);
    EXPECT_EQ(root->version()->patch(), 0u);
    EXPECT_EQ(root->content_type(), tavik_ipc::Content_SimpleRequestData);
    const auto* request = root->content_as_SimpleRequestData();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->type(), tavik_ipc::SimpleRequestType_HEARTBEAT_PING);
    EXPECT_FALSE(has_field(request, tavik_ipc::SimpleRequestData::VT_VALUE));
    EXPECT_FALSE(has_field(request, tavik_ipc::SimpleRequestData::VT_TEXT));
}

TEST(SimpleMessage, ReplyCarriesValueAndText) {
    // An empty connection id leaves the envelope's id field absent rather than present and empty.
    Message reply(BAD_REQUEST, "", 7, "no such client");
    const auto* root = reply.get_message_data();
    EXPECT_EQ(root->connection_id(), nullptr);
    const auto* table = root->content_as_SimpleReplyData();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->type(), tavik_ipc::SimpleReplyType_BAD_REQUEST);
    EXPECT_EQ(table->value(), 7u);
    ASSERT_NE(table->text(), nullptr);
    EXPECT_EQ(table->text()->str(), "no such client");
}

TEST(SimpleMessage, TextIsSentUpToItsFirstNul) {
    // The text is cut at its first NUL, so "tail" never reaches the buffer.
    Message cut(LOAD_CONFIG, "", 0, std::string("dna_r9\0tail", 11));
    const auto* text = cut.get_message_data()->content_as_SimpleRequestData()->text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->str(), "dna_r9");

    // Nothing precedes the NUL, so the text field is left out entirely.
    Message nothing_left(LOAD_CONFIG, "", 0, std::string("\0tail", 5));
    EXPECT_EQ(nothing_left.get_message_data()->content_as_SimpleRequestData()->text(), nullptr);
}

TEST(SimpleMessage, ConnectionIdIsSentWhole) {
    // Unlike the text, the id keeps its embedded NUL and all seven bytes.
    const std::string id("abc\0def", 7);
    Message message(DISCONNECT, id, 0, "");
    const auto* stored = message.get_message_data()->connection_id();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored->data(), stored->size()), id);
}

TEST(SimpleMessage, NonSimpleKindThrows) {
    // The four-argument constructor accepts only simple request and reply kinds; a block kind
    // throws.
    EXPECT_THROW(Message(PASS_FIRST_RAW_BLOCK, "c", 0, ""), std::runtime_error);
}

TEST(Version, IsSixteen) {
    EXPECT_EQ(current_version().major(), 16u);
    EXPECT_EQ(current_version().minor(), 0u);
    EXPECT_EQ(current_version().patch(), 0u);
    // The same address on both calls shows current_version returns one shared object, not a fresh
    // one each time.
    EXPECT_EQ(&current_version(), &current_version());
    EXPECT_EQ(current_version_as_string(), "16.0.0");
}

TEST(Version, EnvelopeWithoutVersionReadsZero) {
    flatbuffers::FlatBufferBuilder builder;
    const auto request = tavik_ipc::CreateSimpleRequestData(builder, tavik_ipc::SimpleRequestType_QUERY, 1);
    // The envelope is built by hand with no version, and get_protocol_version then reports 0.
    const auto root = tavik_ipc::CreateMessageData(builder, nullptr, 0, tavik_ipc::Content_SimpleRequestData,
                                                   request.Union());
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    const Message message(builder);
    ASSERT_EQ(message.get_type(), QUERY);
    const auto version = message.get_protocol_version();
    EXPECT_EQ(version.major(), 0u);
}

// ---------------------------------------------------------------------------
// Query requests
// ---------------------------------------------------------------------------

TEST(QueryRequest, CarriesTheCodeAndNothingElse) {
    // With empty text the request carries only the query code; minimap_help is written as value 2,
    // and the text field stays absent.
    Message query = create_query_request(QueryCode::minimap_help, "");
    ASSERT_EQ(query.get_type(), QUERY);
    const auto* root = query.get_message_data();
    EXPECT_EQ(root->connection_id(), nullptr);
    const auto* request = root->content_as_SimpleRequestData();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->type(), tavik_ipc::SimpleRequestType_QUERY);
    EXPECT_EQ(request->value(), 2u);
    EXPECT_EQ(request->text(), nullptr);
    EXPECT_EQ(get_query_code(query), QueryCode::minimap_help);
}

TEST(QueryRequest, CodesReadBackAsTheProtocolSays) {
    // Codes 0 to 2 map one to one. Every larger value, up to the 32-bit maximum, reads as
    // unsupported rather than failing.
    const std::pair<std::uint32_t, QueryCode> cases[] = {
        {0, QueryCode::undefined},      {1, QueryCode::internal_state}, {2, QueryCode::minimap_help},
        {3, QueryCode::unsupported},    {9, QueryCode::unsupported},    {0xFFFFFFFFu, QueryCode::unsupported},
    };
    for (const auto& [value, expected] : cases) {
        auto frame = frame_of(simple_frame(tavik_ipc::Content_SimpleRequestData, 14, value));
        const Message message(std::move(frame));
        EXPECT_EQ(get_query_code(message), expected) << value;
    }
}

// ---------------------------------------------------------------------------
// Ownership: copy, move, transfer
// ---------------------------------------------------------------------------

TEST(Ownership, CopyOfEmptyKeepsTheKind) {
    Bytes bytes = header_only("0015");
    auto frame = frame_of(bytes);
    // The different identifier makes this INVALID_PROTOCOL with no data.
    const Message refused(std::move(frame));
    // The copy keeps the refused kind even though there are no bytes to copy.
    const Message copy = refused.copy();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.get_type(), INVALID_PROTOCOL);
}

TEST(Ownership, CopyIsDeepAndIndependent) {
    Message original(CONNECT, "", 3, "options");
    Message copy = original.copy();
    EXPECT_EQ(copy.get_type(), CONNECT);
    // wire_bytes leaves the original empty, so the copy still holding the same bytes afterwards
    // shows it owns a separate buffer.
    const Bytes original_bytes = wire_bytes(original);
    EXPECT_TRUE(original.empty());
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.get_message_data()->content_as_SimpleRequestData()->text()->str(), "options");
    EXPECT_EQ(wire_bytes(copy), original_bytes);
}

TEST(Ownership, TransferOfEmptyGivesAZeroByteFrame) {
    Message empty;
    // The frame starts with stale content, to show that transferring an empty message replaces it
    // with a zero-byte frame.
    zmq::message_t out(static_cast<const void*>("stale"), 5);
    empty.transfer_to_zmq(out);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_TRUE(empty.empty());
}

TEST(Ownership, TransferEmptiesTheMessage) {
    Message message(NO_MORE_DATA, "c", 0, "");
    zmq::message_t out;
    message.transfer_to_zmq(out);
    // The output is more than the 8-byte header, and bytes 4 to 7 carry the "0016" identifier. The
    // message itself is left empty and UNSET.
    EXPECT_GT(out.size(), 8u);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(message.get_type(), UNSET);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(out.data()) + 4, "0016", 4), 0);
}

TEST(Ownership, MoveAssignmentExchanges) {
    Message a(CONNECT, "", 0, "a");
    Message b(DISCONNECT, "", 0, "");
    // Move assignment swaps contents: b takes a's old CONNECT message instead of being emptied.
    a = std::move(b);
    EXPECT_EQ(a.get_type(), DISCONNECT);
    EXPECT_EQ(b.get_type(), CONNECT);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.get_message_data()->content_as_SimpleRequestData()->text()->str(), "a");
}

TEST(Ownership, MoveConstructionLeavesTheSourceEmpty) {
    Message source(SUCCESS, "", 0, "");
    // Unlike assignment, move construction leaves the source empty and UNSET.
    Message target(std::move(source));
    EXPECT_EQ(target.get_type(), SUCCESS);
    EXPECT_FALSE(target.empty());
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.get_type(), UNSET);
}

TEST(Ownership, EmptyMessageHasNoData) {
    // A default-constructed message holds nothing: UNSET, version 0, and get_message_data throws.
    const Message empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.get_type(), UNSET);
    EXPECT_EQ(empty.get_protocol_version().major(), 0u);
    EXPECT_THROW(empty.get_message_data(), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Alignment of received frames
// ---------------------------------------------------------------------------

namespace {

// Places `bytes` at `offset` from a 16-byte boundary and wraps them, without
// copying, in a frame that does not free them.
struct PlacedFrame {
    // The 16-byte alignment makes each offset a known distance from a boundary. Frames must fit in
    // 512 bytes minus the offset, which is checked before use.
    alignas(16) std::uint8_t storage[512];
    const std::uint8_t* data = nullptr;
    // Must outlive the message that reads from it. In the tests the message is declared later, so
    // it is destroyed first.
    PlacedFrame(const Bytes& bytes, std::size_t offset) {
        std::memcpy(storage + offset, bytes.data(), bytes.size());
        data = storage + offset;
    }
};

// A half-open range test: true when pointer lies within [begin, begin + size).
bool inside(const void* pointer, const std::uint8_t* begin, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(pointer);
    return p >= begin && p < begin + size;
}

}  // namespace

TEST(Alignment, MisalignedFrameIsReadFromOneAlignedCopy) {
    const Bytes bytes = simple_frame(tavik_ipc::Content_SimpleReplyData, 15, 0, "answer");
    ASSERT_LT(bytes.size() + 8, sizeof(PlacedFrame::storage));
    // A copy is expected at offsets 1, 4 and 8, and in-place reading only at 0 in the next test,
    // so any start off a 16-byte boundary is read from a copy.
    for (std::size_t offset : {1u, 4u, 8u}) {
        PlacedFrame placed(bytes, offset);
        // A null free function wraps the stack bytes without copying them and never frees them.
        zmq::message_t frame(const_cast<std::uint8_t*>(placed.data), bytes.size(), nullptr, nullptr);
        const Message message(std::move(frame));
        ASSERT_EQ(message.get_type(), RESPONSE);
        const auto* first = message.get_message_data();
        const auto* second = message.get_message_data();
        // Equal pointers on two calls show the aligned copy is made once and reused.
        EXPECT_EQ(first, second) << "the aligned copy is made once";
        EXPECT_FALSE(inside(first, placed.data, bytes.size()));
        // The copy's root is at least 4-byte aligned.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 4, 0u);
        EXPECT_EQ(first->content_as_SimpleReplyData()->text()->str(), "answer");
    }
}

TEST(Alignment, AlignedFrameIsReadInPlace) {
    const Bytes bytes = simple_frame(tavik_ipc::Content_SimpleReplyData, 15, 0, "answer");
    PlacedFrame placed(bytes, 0);
    zmq::message_t frame(const_cast<std::uint8_t*>(placed.data), bytes.size(), nullptr, nullptr);
    const Message message(std::move(frame));
    // At offset 0 no copy is made, so the root points into the placed bytes.
    EXPECT_TRUE(inside(message.get_message_data(), placed.data, bytes.size()));
}

// ---------------------------------------------------------------------------
// Adopting a builder
// ---------------------------------------------------------------------------

namespace {

// Counts what passes through it, so the release path can be observed.
class CountingAllocator : public flatbuffers::DefaultAllocator {
public:
    // Counts buffers allocated and not yet freed. It is static and shared by all instances and
    // tests, so each test ends with the count back at zero.
    static int live_buffers;
    // Counts live allocator objects; the owned-allocator test compares against the value it starts
    // with.
    static int instances;
    CountingAllocator() { ++instances; }
    ~CountingAllocator() override { --instances; }
    std::uint8_t* allocate(std::size_t size) override {
        ++live_buffers;
        return flatbuffers::DefaultAllocator::allocate(size);
    }
    void deallocate(std::uint8_t* p, std::size_t size) override {
        --live_buffers;
        flatbuffers::DefaultAllocator::deallocate(p, size);
    }
};
int CountingAllocator::live_buffers = 0;
int CountingAllocator::instances = 0;

// Finishes a heartbeat ping envelope with connection id "c".
void build_ping(flatbuffers::FlatBufferBuilder& builder) {
    const auto request = tavik_ipc::CreateSimpleRequestData(builder, tavik_ipc::SimpleRequestType_HEARTBEAT_PING);
    finish_envelope(builder, tavik_ipc::Content_SimpleRequestData, request.Union(), "c");
}

}  // namespace

TEST(Builder, AdoptedBufferIsReturnedToTheBuildersAllocatorAfterSending) {
    // Declared outermost because the buffer is freed through it only when the ZeroMQ frame dies,
    // after the builder and message are gone.
    CountingAllocator allocator;
    {
        zmq::message_t sent;
        {
            // false: the builder does not own the allocator, so it is not deleted with the buffer.
            flatbuffers::FlatBufferBuilder builder(64, &allocator, false);
            build_ping(builder);
            Message message(builder);
            EXPECT_EQ(builder.GetSize(), 0u) << "the builder keeps nothing";
            EXPECT_EQ(message.get_type(), HEARTBEAT_PING);
            message.transfer_to_zmq(sent);
        }
        // The Message and builder are gone, yet the buffer is still allocated because the frame
        // holds it.
        EXPECT_EQ(CountingAllocator::live_buffers, 1) << "ZeroMQ still holds the buffer";
    }
    EXPECT_EQ(CountingAllocator::live_buffers, 0);
}

// The builder takes ownership of the allocator. The allocator must stay alive until the adopted
// buffer is freed, and be deleted with it when the message ends.
TEST(Builder, OwnedAllocatorIsDeletedWithTheBuffer) {
    const int before = CountingAllocator::instances;
    {
        auto allocator = std::make_unique<CountingAllocator>();
        flatbuffers::FlatBufferBuilder builder(64, allocator.release(), true);
        build_ping(builder);
        const Message message(builder);
        EXPECT_EQ(message.get_type(), HEARTBEAT_PING);
        EXPECT_EQ(CountingAllocator::instances, before + 1);
    }
    // Back to the starting count: the owned allocator was deleted once the message released its
    // buffer.
    EXPECT_EQ(CountingAllocator::instances, before);
    // Every buffer from both builder tests has been returned.
    EXPECT_EQ(CountingAllocator::live_buffers, 0);
}
