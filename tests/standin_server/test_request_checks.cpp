// The stand-in server refuses what a real server would refuse, so that a
// client's mistakes in its requests cannot pass: the envelope's version,
// requests of several frames, unknown sub-types, blocks that disagree with
// their read's first block, option values of the wrong form, an index loaded
// without the aligner options the client names, a wrong further-block request.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// A GET_BARCODE_KITS request whose envelope carries `version` (none when null).
Message kits_request_with_version(const tavik_ipc::ProtocolVersion* version) {
    // The envelope is built by hand so that its version can be left out or set to a wrong value. A
    // null `version` gives an envelope with no version field.
    flatbuffers::FlatBufferBuilder builder(256);
    const auto content = tavik_ipc::CreateSimpleRequestData(builder, tavik_ipc::SimpleRequestType_GET_BARCODE_KITS);
    const auto root = tavik_ipc::CreateMessageData(builder, version, 0, tavik_ipc::Content_SimpleRequestData,
                                                   content.Union());
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    return Message(builder);
}

struct VersionCase {
    const char* name;
    std::optional<tavik_ipc::ProtocolVersion> version;
    const char* reason;
};
// Lets gtest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }


class EnvelopeVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(EnvelopeVersion, OtherThanTheServersIsABadRequest) {
    StandinPeer peer;
    const VersionCase& c = GetParam();
    // Passes null when the case has no version, and otherwise a pointer to the case's version.
    const std::string text = bad_request_text(peer, kits_request_with_version(c.version ? &*c.version : nullptr));
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // The same request with the server's version is served.
    const tavik_ipc::ProtocolVersion current{16, 0, 0};
    EXPECT_EQ(peer.send(kits_request_with_version(&current)).get_type(), RETURN_CONFIGS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeVersion,
    ::testing::Values(VersionCase{"Missing", std::nullopt, "carries no protocol version"},
                      VersionCase{"OlderMajor", tavik_ipc::ProtocolVersion{15, 0, 0}, "protocol version 15.0.0"},
                      VersionCase{"OtherMinor", tavik_ipc::ProtocolVersion{16, 1, 0}, "protocol version 16.1.0"},
                      VersionCase{"OtherPatch", tavik_ipc::ProtocolVersion{16, 0, 3}, "protocol version 16.0.3"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Sends `request` as the frames of one message on a socket of its own (the
// broker sends only sound requests) and returns the reply's frames.
std::vector<zmq::message_t> raw_exchange(const std::string& endpoint, std::vector<Message> request) {
    // A separate REQ socket can send a message of several frames. Linger 0 keeps closing from
    // blocking on unsent frames.
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    // A receive timeout of four poll intervals makes a silent server fail the check below instead
    // of hanging the test.
    socket.set(zmq::sockopt::rcvtimeo, static_cast<int>(4 * POLL_TIMEOUT_MS));
    socket.connect(endpoint);
    std::vector<zmq::message_t> frames;
    for (Message& part : request) {
        zmq::message_t frame;
        part.transfer_to_zmq(frame);
        frames.push_back(std::move(frame));
    }
    // All frames go out as one multipart message, so the server sees a single request with two
    // frames.
    EXPECT_TRUE(zmq::send_multipart(socket, frames));
    std::vector<zmq::message_t> reply;
    EXPECT_TRUE(zmq::recv_multipart(socket, std::back_inserter(reply)));
    return reply;
}

TEST(RequestChecks, RequestInTwoFramesIsAnsweredWithOneBadRequestFrame) {
    StandinPeer peer;
    std::vector<Message> request;
    // Two complete, valid requests sent as frames of one message. Only the frame count is wrong.
    request.emplace_back(GET_BARCODE_KITS, "", 0, "");
    request.emplace_back(GET_BARCODE_KITS, "", 0, "");
    std::vector<zmq::message_t> reply = raw_exchange(peer.server().endpoint(), std::move(request));
    ASSERT_EQ(reply.size(), 1u) << "one frame, not an echo of the request's";
    const Message answer(std::move(reply.front()));
    EXPECT_EQ(answer.get_type(), BAD_REQUEST);
    // The refusal names the frame count it received.
    EXPECT_NE(reply_text(answer).find("2 frames"), std::string::npos) << reply_text(answer);
}

TEST(RequestChecks, UnknownSubTypeIsABadRequestNotAnUnknownClient) {
    StandinPeer peer;
    const std::string id = peer.connect();
    flatbuffers::FlatBufferBuilder builder(256);
    // 16 is cast into the enum to give a sub-type the server does not know. The client id is a
    // real one, so only the sub-type is wrong.
    const auto content = tavik_ipc::CreateSimpleRequestData(builder, static_cast<tavik_ipc::SimpleRequestType>(16));
    std::vector<Message> request;
    request.push_back(finish_request(builder, id, tavik_ipc::Content_SimpleRequestData, content.Union()));
    std::vector<zmq::message_t> reply = raw_exchange(peer.server().endpoint(), std::move(request));
    ASSERT_EQ(reply.size(), 1u);
    // CLIENT_NOT_RECOGNISED would make the client take this for a server restart.
    const Message answer(std::move(reply.front()));
    EXPECT_EQ(answer.get_type(), BAD_REQUEST);
    EXPECT_NE(reply_text(answer).find("Unknown request type"), std::string::npos) << reply_text(answer);
}

TEST(RequestChecks, FirstBlockWithoutStrandIdIsRefusedNamingIt) {
    StandinPeer peer;
    const std::string id = peer.connect();
    BlockShape shape;
    shape.with_strand_id = false;
    // The same missing strand id is refused both on a single raw block and inside a batch.
    const std::string alone = bad_request_text(peer, raw_block(id, make_read(1, 500), shape));
    EXPECT_NE(alone.find("strand_id"), std::string::npos) << alone;
    const std::string batched = bad_request_text(peer, batch(id, {make_read(2, 500)}, shape));
    EXPECT_NE(batched.find("strand_id"), std::string::npos) << batched;
}

struct DifferingCase {
    const char* field;
    // Alters the second block, or the read it is built from, so that exactly one field disagrees
    // with block 0.
    std::function<void(BlockShape&, RawRead&)> change;
};
void PrintTo(const DifferingCase& c, std::ostream* os) { *os << c.field; }


class FurtherBlock : public ::testing::TestWithParam<DifferingCase> {};

TEST_P(FurtherBlock, WhoseReadValuesDifferIsRefusedNamingTheField) {
    StandinPeer peer;
    const std::string id = peer.connect();
    RawRead read = make_read(7, 1000);
    // Block 0 of 2 is accepted first, so the changed block 1 is checked against it.
    ASSERT_EQ(peer.send(raw_block(id, read, {0, 2, 0, 500})).get_type(), RAW_BLOCK_ACCEPTED);
    BlockShape second{1, 2, 500, 500};
    GetParam().change(second, read);
    const std::string text = bad_request_text(peer, raw_block(id, read, second));
    // The refusal must name the field that differs, followed by "differs".
    EXPECT_NE(text.find(std::string(GetParam().field) + " differs"), std::string::npos) << text;
}

// Each case changes one value that block 0 fixed for the read. A missing id also counts as a
// difference, and so does a duplex pairing that block 0 did not have.
INSTANTIATE_TEST_SUITE_P(
    Fields, FurtherBlock,
    ::testing::Values(
        DifferingCase{"num_blocks", [](BlockShape& s, RawRead&) { s.num_blocks = 3; }},
        DifferingCase{"duration", [](BlockShape& s, RawRead&) { s.duration = 999; }},
        DifferingCase{"daq_offset", [](BlockShape& s, RawRead&) { s.calibration.daq_offset = 9.0f; }},
        DifferingCase{"daq_scaling", [](BlockShape& s, RawRead&) { s.calibration.daq_scaling = 9.0f; }},
        DifferingCase{"read_id", [](BlockShape& s, RawRead&) { s.with_read_id = false; }},
        DifferingCase{"strand_id", [](BlockShape& s, RawRead&) { s.with_strand_id = false; }},
        DifferingCase{"duplex_pairing", [](BlockShape& s, RawRead&) { s.pairing = DuplexPairing{4000.0f, 3, 1, "run"}; }}),
    [](const ::testing::TestParamInfo<DifferingCase>& info) { return std::string(info.param.field); });

struct OptionCase {
    const char* option;
    const char* value;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.option << "=" << c.value; }


class OptionFormat : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionFormat, ValueOfTheWrongFormIsABadRequestNamingTheOption) {
    StandinPeer peer;
    // The config is loaded first, so the connect can fail only because of the option.
    ASSERT_EQ(peer.load(LOAD_CONFIG, "dna_standin_fast").get_type(), SUCCESS);
    const OptionCase& c = GetParam();
    const std::string text = bad_request_text(
        peer, Message(CONNECT, {}, 2,
                      std::string("dna_standin_fast:>timeout_interval=15000>client_name=x>") + c.option + "=" + c.value));
    // No client is registered by a refused connect.
    EXPECT_NE(text.find(std::string("Option ") + c.option), std::string::npos) << text;
    EXPECT_EQ(peer.server().protocol().client_count(), 0u);
}

// The cases are flags given as "true" or "2", malformed or non-integer numbers, a negative depth,
// an empty value, and 4294967296, which is one past the largest 32-bit unsigned value.
INSTANTIATE_TEST_SUITE_P(Values, OptionFormat,
                         ::testing::Values(OptionCase{"detect_barcodes", "true"}, OptionCase{"trim_adapters", "2"},
                                           OptionCase{"min_score_barcode_front", "sixty"},
                                           OptionCase{"min_score_barcode_mid", "60.0x"},
                                           OptionCase{"num_extra_bases_trim", "1.5"},
                                           OptionCase{"max_read_split_depth", "-1"},
                                           OptionCase{"min_length_lamp_target", ""},
                                           OptionCase{"timeout_interval", "4294967296"}),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             // The index is added so that test names stay unique even if one
                             // option appears in more than one case.
                             return std::string(info.param.option) + "_" + std::to_string(info.index);
                         });

TEST(RequestChecks, OptionsOfTheRightFormAreAccepted) {
    StandinPeer peer;
    // Negative num_extra_bases_trim is accepted, unlike max_read_split_depth. An option the server
    // does not know passes through without being refused.
    peer.connect("dna_standin_fast",
                 ">detect_barcodes=1>trim_adapters=0>min_score_barcode_front=60.000000>num_extra_bases_trim=-3"
                 ">max_read_split_depth=2>min_length_lamp_target=40>unregistered_option=anything");
    EXPECT_EQ(peer.server().protocol().client_count(), 1u);
}

TEST(RequestChecks, IndexMustHaveBeenLoadedWithTheAlignerOptionsConnectNames) {
    StandinPeer peer;
    const std::string index = "/standin/ref/two_chrom.mmi";
    ASSERT_EQ(peer.load(LOAD_CONFIG, "dna_standin_fast").get_type(), SUCCESS);
    // The index is loaded with the aligner option "-k 15", and connects are checked against that
    // option string.
    ASSERT_EQ(peer.load(LOAD_INDEX, index + ":>minimap_opt_string=-k 15").get_type(), SUCCESS);
    const std::string base = "dna_standin_fast:>timeout_interval=15000>client_name=x>align_ref=" + index;
    // A client that left the options off LOAD_INDEX, or names others now.
    EXPECT_EQ(peer.send(CONNECT, {}, 2, base).get_type(), INVALID_INDEX);
    EXPECT_EQ(peer.send(CONNECT, {}, 2, base + ">minimap_opt_string=-k 17").get_type(), INVALID_INDEX);
    // Only the same option string is accepted. Reloading the index without options then lets a
    // connect that names none succeed.
    EXPECT_EQ(peer.send(CONNECT, {}, 2, base + ">minimap_opt_string=-k 15").get_type(), CONNECTED);
    ASSERT_EQ(peer.load(LOAD_INDEX, index).get_type(), SUCCESS);
    EXPECT_EQ(peer.send(CONNECT, {}, 2, base).get_type(), CONNECTED);
}

TEST(RequestChecks, FurtherCalledBlockMustQuoteTheReadTagAndStrandId) {
    Scenario scenario = Scenario::standard();
    // 50 steps per called block makes the read need further blocks, which the last request below
    // relies on.
    scenario.called_block_steps = 50;
    StandinPeer peer(scenario);
    const std::string id = peer.connect();
    const RawRead read = make_read(9, 2000);
    ASSERT_EQ(peer.send(raw_block(id, read)).get_type(), RAW_BLOCK_ACCEPTED);
    ASSERT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), RETURN_FIRST_CALLED_BLOCK);
    // A further-block request must quote the read's tag and strand id. The refusal quotes the
    // strand id it received, even when that is empty.
    const std::string no_text = bad_request_text(peer, Message(GET_NEXT_CALLED_BLOCK, id, 9, ""));
    EXPECT_NE(no_text.find("strand id ''"), std::string::npos) << no_text;
    const std::string other = bad_request_text(peer, Message(GET_NEXT_CALLED_BLOCK, id, 9, "read_8"));
    EXPECT_NE(other.find("'read_8'"), std::string::npos) << other;
    EXPECT_THROW(peer.send(GET_NEXT_CALLED_BLOCK, id, 8, read.read_id), BadRequest);
    // The refused requests did not use up the block, so the correct request still receives it.
    EXPECT_EQ(peer.send(GET_NEXT_CALLED_BLOCK, id, 9, read.read_id).get_type(), RETURN_NEXT_CALLED_BLOCK);
}

TEST(RequestChecks, ClientQuietLongerThanItsIntervalIsForgotten) {
    constexpr auto INTERVAL = std::chrono::milliseconds(300);
    StandinPeer peer;
    ASSERT_EQ(peer.load(LOAD_CONFIG, "dna_standin_fast").get_type(), SUCCESS);
    // Connects with the given timeout interval and returns the client uid. It returns an empty
    // string if the reply cannot be parsed.
    const auto connect = [&](std::chrono::milliseconds interval) {
        const Message reply = peer.send(CONNECT, {}, 2,
                                        "dna_standin_fast:>timeout_interval=" + std::to_string(interval.count()) +
                                            ">client_name=x");
        const auto info = ConnectedInfo::parse(reply_text(reply));
        return info ? info->client_uid : std::string();
    };
    const std::string quiet = connect(INTERVAL);
    const std::string patient = connect(std::chrono::milliseconds(600000));
    // Sleeping twice the quiet client's interval lets it time out, while the patient client's
    // interval is far from ending.
    std::this_thread::sleep_for(2 * INTERVAL);
    // Seen by the broker as a server restart.
    EXPECT_THROW(peer.send(HEARTBEAT_PING, quiet), TimeoutError);
    // The broker link is re-established after the timeout before the other client is checked.
    peer.reconnect();
    EXPECT_EQ(peer.send(HEARTBEAT_PING, patient).get_type(), HEARTBEAT_ECHO);
    // Only the patient client remains registered.
    EXPECT_EQ(peer.server().protocol().client_count(), 1u);
}

}  // namespace
}  // namespace standin_server::testing
