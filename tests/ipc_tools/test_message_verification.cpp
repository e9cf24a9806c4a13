// Verification of received frames: unknown union types, truncated and
// corrupted frames, and garbage are refused with the one verification error
// and never read out of bounds.

#include "ipc_tools/frame_verification.h"
#include "ipc_tools/message.h"
#include "test_message_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

using namespace ipc_tools;
using namespace ipc_tools_test;

namespace {

// Receives `bytes` as a frame: true when the frame verified, false when it was
// refused with the verification error. Any other outcome fails the test.
bool accepted(const Bytes& bytes) {
    // frame_of copies the bytes into the frame, so the caller's vector stays intact for the prefix
    // and corruption loops.
    auto frame = frame_of(bytes);
    try {
        const Message message(std::move(frame));
        if (message.empty()) {
            return false;  // too short or another identifier: never read
        }
        // The result is not used. Getting past this call means the frame was read without the
        // verification error.
        message.get_message_data();
        return true;
    } catch (const std::runtime_error& error) {
        // Every refusal must carry this one text, so a test cannot pass because some other
        // runtime_error was thrown.
        EXPECT_STREQ(error.what(), "Invalid MessageData in Message.");
        return false;
    }
}

// A returned first block whose called block names the given trace type, with or
// without a trace table.
flatbuffers::Offset<tavik_ipc::ReadBlockData> called_block(flatbuffers::FlatBufferBuilder& builder,
                                                           std::uint8_t trace_type, bool with_trace) {
    // A default Offset is null, so without a trace the union value is left out while trace_type is
    // still written. That is how the type-without-value cases are built.
    flatbuffers::Offset<void> trace;
    if (with_trace) {
        const std::vector<std::uint8_t> moves{1, 0, 1};
        trace = tavik_ipc::CreateFlipFlopTraceData(builder, builder.CreateVector(moves)).Union();
    }
    // The trace table and its vector are created before this builder starts, because a FlatBuffers
    // builder cannot open one table while another is still open.
    tavik_ipc::CalledBlockDataBuilder called(builder);
    called.add_trace_type(static_cast<tavik_ipc::TraceData>(trace_type));
    if (!trace.IsNull()) {
        called.add_trace(trace);
    }
    const auto called_offset = called.Finish();
    // The called block is finished first for the same reason, and only its offset goes into the
    // enclosing block.
    tavik_ipc::ReadBlockDataBuilder block(builder);
    block.add_type(tavik_ipc::ReadBlockType_RETURN_FIRST_CALLED_BLOCK);
    block.add_called_block(called_offset);
    return block.Finish();
}

Bytes block_with_trace(std::uint8_t trace_type, bool with_trace) {
    flatbuffers::FlatBufferBuilder builder;
    const auto block = called_block(builder, trace_type, with_trace);
    finish_envelope(builder, tavik_ipc::Content_ReadBlockData, block.Union());
    return bytes_of(builder);
}

// The first block is well formed (trace type 1 with a table). Any refusal of the batch therefore
// comes from the second block's trace type.
Bytes batch_with_trace_in_second_block(std::uint8_t trace_type) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<tavik_ipc::ReadBlockData>> blocks{
        called_block(builder, 1, true), called_block(builder, trace_type, false)};
    const auto batch = tavik_ipc::CreateReadBatchData(builder, tavik_ipc::ReadBatchType_RETURN_COMPLETED_BATCH,
                                                      builder.CreateVector(blocks));
    finish_envelope(builder, tavik_ipc::Content_ReadBatchData, batch.Union());
    return bytes_of(builder);
}

// Content of an arbitrary union type pointing at a real table.
Bytes content_of_type(std::uint8_t content_type) {
    flatbuffers::FlatBufferBuilder builder;
    // A real SimpleRequestData table sits under whatever union type is written, so only the type
    // byte decides the outcome. With type 1 the two match and the frame verifies.
    const auto table = tavik_ipc::CreateSimpleRequestData(builder, tavik_ipc::SimpleRequestType_QUERY, 1);
    finish_envelope(builder, content_type, table.Union());
    return bytes_of(builder);
}

// Overwrites the 32-bit length prefix of the string holding `text`.
void set_string_length(Bytes& bytes, const std::string& text, std::uint32_t length) {
    // A FlatBuffers string is a 32-bit length followed by its bytes, so the length starts four
    // bytes before the first match. The text must occur only once, or the wrong prefix is changed.
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    ASSERT_NE(at, bytes.end());
    const auto prefix = static_cast<std::size_t>(at - bytes.begin()) - 4;
    std::memcpy(bytes.data() + prefix, &length, sizeof(length));
}

}  // namespace

TEST(UnionTypes, ContentTypesAboveSixFailVerification) {
    // 7, 8, 100 and 255 all lie past the known union members 0 to 6. Type 1 names a simple request
    // table, which is what lies underneath, so it verifies.
    for (std::uint32_t content_type : {7u, 8u, 100u, 255u}) {
        EXPECT_FALSE(accepted(content_of_type(static_cast<std::uint8_t>(content_type)))) << content_type;
    }
    EXPECT_TRUE(accepted(content_of_type(1)));
}

TEST(UnionTypes, ContentTypeSevenWithoutTableFailsVerification) {
    flatbuffers::FlatBufferBuilder builder;
    // An unknown type with a null content offset is refused as well, so the check does not depend
    // on there being a table to look at.
    finish_envelope(builder, 7, flatbuffers::Offset<void>());
    EXPECT_FALSE(accepted(bytes_of(builder)));
}

TEST(UnionTypes, TraceTypesAboveTwoFailVerification) {
    // Type 3 is refused with or without a trace table, and so is 255. The valid trace types stop
    // at 2.
    EXPECT_FALSE(accepted(block_with_trace(3, true)));
    EXPECT_FALSE(accepted(block_with_trace(3, false)));
    EXPECT_FALSE(accepted(block_with_trace(255, false)));
}

TEST(UnionTypes, UnknownTraceTypeInsideABatchFailsTheWholeBatch) {
    // Verification goes into every block of the batch vector. An unknown trace type in the second
    // block therefore refuses the whole frame.
    EXPECT_TRUE(accepted(batch_with_trace_in_second_block(2)));
    EXPECT_FALSE(accepted(batch_with_trace_in_second_block(3)));
}

TEST(UnionTypes, KnownTraceTypesWithoutValueVerify) {
    // A known trace type without a value is accepted: a missing union value is allowed when its
    // type is known.
    EXPECT_TRUE(accepted(block_with_trace(1, false)));
    EXPECT_TRUE(accepted(block_with_trace(2, false)));
    EXPECT_TRUE(accepted(block_with_trace(1, true)));
}

TEST(UnionTypes, TraceTypeNoneWithAValueVerifies) {
    // Type 0 with a table present also verifies.
    EXPECT_TRUE(accepted(block_with_trace(0, true)));
}

TEST(Truncation, EveryProperPrefixOfAFrameIsRefused) {
    // Three shapes are cut down: a block with a trace, a batch of two blocks, and a simple reply
    // carrying a string.
    for (const Bytes& full : {block_with_trace(1, true), batch_with_trace_in_second_block(1),
                              simple_frame(tavik_ipc::Content_SimpleReplyData, 15, 1, "reply text")}) {
        ASSERT_TRUE(accepted(full));
        for (std::size_t size = 0; size < full.size(); ++size) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
            // Builders may pad the end of a buffer, so a prefix that only drops
            // padding can still be whole; anything that cuts data is refused.
            const bool whole = std::all_of(full.begin() + static_cast<std::ptrdiff_t>(size), full.end(),
                                           [](std::uint8_t b) { return b == 0; });
            if (!whole) {
                EXPECT_FALSE(accepted(prefix)) << "prefix of " << size << " of " << full.size() << " bytes";
            } else {
                // Such a prefix may be accepted or refused. It is received only to show that it
                // neither crashes nor raises a foreign exception.
                accepted(prefix);
            }
        }
    }
}

TEST(Truncation, StringRunningPastTheEndOfTheBufferIsRefused) {
    flatbuffers::FlatBufferBuilder builder;
    const auto text = builder.CreateString("reply text");
    const auto reply = tavik_ipc::CreateSimpleReplyData(builder, tavik_ipc::SimpleReplyType_RESPONSE, 0, text);
    finish_envelope(builder, tavik_ipc::Content_SimpleReplyData, reply.Union());
    Bytes bytes = bytes_of(builder);
    // 0x10000 claims 65536 bytes of text, far more than this small buffer holds, so the string
    // runs past the end.
    set_string_length(bytes, "reply text", 0x10000);
    EXPECT_FALSE(accepted(bytes));
}

TEST(Truncation, BatchWithOneTruncatedStringIsRefusedWhole) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<tavik_ipc::ReadBlockData>> blocks;
    for (const char* id : {"first-read", "second-read"}) {
        const auto id_offset = builder.CreateString(id);
        tavik_ipc::ReadBlockDataBuilder block(builder);
        block.add_read_id(id_offset);
        blocks.push_back(block.Finish());
    }
    const auto batch = tavik_ipc::CreateReadBatchData(builder, tavik_ipc::ReadBatchType_PASS_READ_BATCH,
                                                      builder.CreateVector(blocks));
    finish_envelope(builder, tavik_ipc::Content_ReadBatchData, batch.Union());
    Bytes bytes = bytes_of(builder);
    ASSERT_TRUE(accepted(bytes));
    // A length just under the largest signed 32-bit value puts the string's end far beyond the
    // buffer, even though the first string is intact.
    set_string_length(bytes, "second-read", 0x7FFFFFF0);
    EXPECT_FALSE(accepted(bytes));
}

TEST(Truncation, RunLengthVectorClaimingTooManyElementsIsRefused) {
    flatbuffers::FlatBufferBuilder builder;
    const std::vector<float> scale{0.5f, 1.5f};
    const auto rle = tavik_ipc::CreateRleTraceData(builder, 2, 0, builder.CreateVector(scale));
    tavik_ipc::CalledBlockDataBuilder called(builder);
    called.add_trace_type(tavik_ipc::TraceData_RleTraceData);
    called.add_trace(rle.Union());
    const auto called_offset = called.Finish();
    // Positional arguments: the called block is the last one, and every field before it is left at
    // zero.
    const auto block = tavik_ipc::CreateReadBlockData(builder, tavik_ipc::ReadBlockType_RETURN_FIRST_CALLED_BLOCK,
                                                      0, 0, 0, 0, 0.0f, 0.0f, 0, 0, called_offset);
    finish_envelope(builder, tavik_ipc::Content_ReadBlockData, block.Union());
    Bytes bytes = bytes_of(builder);
    ASSERT_TRUE(accepted(bytes));
    // The scale vector is the only vector of two 4-byte elements: 0.5 then 1.5.
    const float pattern[] = {0.5f, 1.5f};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(pattern);
    // The 32-bit element count of a vector sits just before its first element. So at - 4 is the
    // count of the scale vector.
    const auto at = std::search(bytes.begin(), bytes.end(), raw, raw + sizeof(pattern));
    ASSERT_NE(at, bytes.end());
    // One million elements of four bytes each claim 4,000,000 bytes, far beyond the buffer.
    const std::uint32_t huge = 1000000;
    std::memcpy(&*(at - 4), &huge, sizeof(huge));
    EXPECT_FALSE(accepted(bytes));
}

TEST(Garbage, RandomBytesBehindTheIdentifierNeverCrash) {
    // The fixed seed makes the 2000 rounds the same from run to run, so a failure can be
    // reproduced.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    // At least 8 bytes, so the identifier written at bytes 4 to 7 fits.
    std::uniform_int_distribution<std::size_t> length(8, 300);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(length(random));
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<std::uint8_t>(byte(random)); });
        // Writing the expected identifier lets rounds reach verification, instead of being set
        // aside as another protocol before any content is read.
        std::memcpy(bytes.data() + 4, "0016", 4);
        accepted(bytes);  // either outcome; only a crash or a foreign exception fails
    }
}

TEST(Garbage, EverySingleByteCorruptionIsHandled) {
    // Each byte in turn is set to 0x00, 0x01, the signed-byte edges 0x7F and 0x80, and 0xFF, which
    // gives five corrupted copies per byte.
    const Bytes original = batch_with_trace_in_second_block(1);
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes bytes = original;
            bytes[at] = value;
            accepted(bytes);
        }
    }
}

TEST(Garbage, VerifyFrameRefusesNullAndShortBuffers) {
    // A null pointer with a nonzero size is refused. A 4-byte buffer is too short to hold the
    // identifier at bytes 4 to 7, so it is refused too.
    EXPECT_EQ(verify_frame(nullptr, 100), nullptr);
    const std::uint8_t tiny[4] = {4, 0, 0, 0};
    EXPECT_EQ(verify_frame(tiny, sizeof(tiny)), nullptr);
    EXPECT_FALSE(has_frame_identifier(nullptr, 8));
    EXPECT_FALSE(has_frame_identifier(tiny, sizeof(tiny)));
}
