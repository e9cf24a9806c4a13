// Scenario settings that keep a client honest: a shuffled completion order,
// pull flags ignored, duplex pairing, unlimited capacity, optional values left
// out of the configuration tables. Driven through the request broker.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// Name of the simplex configuration that most tests in this file connect with.
const std::string FAST = "dna_standin_fast";

// One pull's answer: the read tags it returned, in order; empty for NONE_PENDING.
struct Pulled {
    // True when the pull was answered with RETURN_COMPLETED_BATCH. It stays false for a single
    // called block.
    bool batch = false;
    std::vector<uint32_t> tags;
    std::vector<std::string> sequences;
    // Equality compares only the batch flag and the tags, not the sequences. Two runs with the
    // same seed are therefore judged by the order of their replies.
    bool operator==(const Pulled& other) const { return batch == other.batch && tags == other.tags; }
};

// Makes one GET_FIRST_CALLED_BLOCK request and gathers tags and sequences from either reply shape.
// Any other reply kind must be NONE_PENDING and leaves tags empty.
Pulled pull_once(StandinPeer& peer, const std::string& id) {
    const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
    Pulled pulled;
    if (reply.get_type() == RETURN_COMPLETED_BATCH) {
        pulled.batch = true;
        for (const auto* block : *reply.get_message_data()->content_as_ReadBatchData()->blocks()) {
            pulled.tags.push_back(block->read_tag());
            pulled.sequences.push_back(block->called_block()->sequence()->str());
        }
    } else if (reply.get_type() == RETURN_FIRST_CALLED_BLOCK) {
        pulled.tags.push_back(block_of(reply)->read_tag());
        pulled.sequences.push_back(block_of(reply)->called_block()->sequence()->str());
    } else {
        EXPECT_EQ(reply.get_type(), NONE_PENDING) << message_type_as_string(reply.get_type());
    }
    return pulled;
}

// Six reads alone and two batches of three, interleaved; then every pull until none is pending.
std::vector<Pulled> exchange_in_order(const Scenario& scenario, std::map<uint32_t, RawRead>& sent) {
    // A fresh peer for each call means every exchange starts from the same server state, so runs
    // with the same seed can be compared.
    StandinPeer peer(scenario);
    const std::string id = peer.connect(FAST);
    uint32_t tag = 1;
    // Each round sends three single reads and then one batch of three. Over the two rounds, tags
    // 1–3 and 7–9 go alone, tags 4–6 and 10–12 go as batches, and there are 12 reads in all.
    for (int round = 0; round < 2; ++round) {
        for (int alone = 0; alone < 3; ++alone, ++tag) {
            // The length argument grows with the tag, from 410 for tag 1 up to 520 for tag 12.
            sent[tag] = make_read(tag, 400 + 10 * tag);
            EXPECT_EQ(peer.send(raw_block(id, sent[tag])).get_type(), RAW_BLOCK_ACCEPTED);
        }
        std::vector<RawRead> reads;
        for (int in_batch = 0; in_batch < 3; ++in_batch, ++tag) {
            sent[tag] = make_read(tag, 400 + 10 * tag);
            reads.push_back(sent[tag]);
        }
        EXPECT_EQ(peer.send(batch(id, reads)).get_type(), BATCH_ACCEPTED);
    }
    std::vector<Pulled> pulls;
    // Pulls until a reply carries no tags. A NONE_PENDING reply ends the loop, and so would a
    // batch reply with no blocks.
    for (Pulled pulled = pull_once(peer, id); !pulled.tags.empty(); pulled = pull_once(peer, id)) {
        pulls.push_back(pulled);
    }
    return pulls;
}

std::vector<uint32_t> tags_of(const std::vector<Pulled>& pulls) {
    std::vector<uint32_t> tags;
    for (const Pulled& pulled : pulls) {
        tags.insert(tags.end(), pulled.tags.begin(), pulled.tags.end());
    }
    return tags;
}

// Returns the standard scenario with shuffled completion switched on and the given seed.
Scenario shuffled(uint64_t seed) {
    Scenario scenario = Scenario::standard();
    scenario.shuffled_completion = true;
    scenario.seed = seed;
    return scenario;
}

TEST(Settings, ShuffledCompletionMixesReadsWithinAndAcrossBatches) {
    std::map<uint32_t, RawRead> sent;
    const std::vector<Pulled> pulls = exchange_in_order(shuffled(7), sent);
    const std::vector<uint32_t> tags = tags_of(pulls);
    // A set of 12 distinct tags and a list of length 12 together show that no tag was returned
    // twice or left out.
    ASSERT_EQ(std::set<uint32_t>(tags.begin(), tags.end()).size(), 12u) << "every read once";
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_FALSE(std::is_sorted(tags.begin(), tags.end())) << "not in submission order";
    // Each result is still its own read's call.
    const uint32_t stride = Scenario::standard().find_config(FAST)->model_stride;
    bool batch_split = false;
    bool batch_reordered = false;
    for (const Pulled& pulled : pulls) {
        for (std::size_t i = 0; i < pulled.tags.size(); ++i) {
            const RawRead& read = sent.at(pulled.tags[i]);
            // Calling the read locally again must reproduce the server's sequence, so shuffling
            // moves results around without mixing one read's result into another's.
            EXPECT_EQ(pulled.sequences[i],
                      call_read(read.read_id, TEST_CALIBRATION, read.signal,
                                CallSettings{stride, 0, 0, false})
                          .sequence);
        }
        // A batch reply holding fewer than 3 reads shows that a batch of three came back in parts.
        batch_split = batch_split || (pulled.batch && pulled.tags.size() < 3);
        batch_reordered = batch_reordered || !std::is_sorted(pulled.tags.begin(), pulled.tags.end());
    }
    EXPECT_TRUE(batch_split) << "a batch's reads come back in parts";
    EXPECT_TRUE(batch_reordered) << "a completed batch lists its reads out of order";

    // The same seed gives the same replies; another seed another order.
    std::map<uint32_t, RawRead> again;
    EXPECT_EQ(exchange_in_order(shuffled(7), again), pulls);
    // Seed 8 must give a different overall tag order from seed 7.
    EXPECT_NE(tags_of(exchange_in_order(shuffled(8), again)), tags);
}

TEST(Settings, SubmissionOrderIsTheDefault) {
    std::map<uint32_t, RawRead> sent;
    // Without shuffling, the 12 tags come back in ascending order, which is the order they were
    // submitted.
    const std::vector<uint32_t> tags = tags_of(exchange_in_order(Scenario::standard(), sent));
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
}

TEST(Settings, IgnoredPullFlagsSendEventsAndStateRegardless) {
    Scenario scenario = Scenario::standard();
    scenario.ignore_pull_flags = true;
    scenario.called_block_steps = 100;
    StandinPeer peer(scenario);
    const std::string config = "dna_standin_mods";
    const std::string id = peer.connect(config);
    const RawRead read = make_read(3, 2500);
    ASSERT_EQ(peer.send(raw_block(id, read)).get_type(), RAW_BLOCK_ACCEPTED);
    // The pull asks for no events and no state data. Because ignore_pull_flags is set, moves,
    // trace, mod_probs and state must still come back in full.
    constexpr uint32_t EVENTS_DISABLED = 1;  // and no state data asked for
    const AssembledRead got = pull_read(peer, id, EVENTS_DISABLED);
    // The expected call uses this configuration's stride, state size and mod alphabet size, read
    // from the scenario the server is running.
    const BasecallConfig& c = *peer.server().protocol().scenario().find_config(config);
    const CalledRead expected = call_read(read.read_id, TEST_CALIBRATION, read.signal,
                                          CallSettings{c.model_stride, c.state_size, c.mod_alphabet.size(), false});
    EXPECT_EQ(got.moves, expected.moves);
    EXPECT_EQ(got.trace, expected.trace);
    EXPECT_EQ(got.mod_probs, expected.mod_probs);
    EXPECT_EQ(got.state, expected.state);
    // State must be non-empty, so the equality checked above cannot pass with both sides empty.
    EXPECT_FALSE(got.state.empty());
}

TEST(Settings, DuplexConfigurationPairsConsecutiveReadsOfOneChannelAndRun) {
    StandinPeer peer;
    const std::string id = peer.connect("dna_standin_duplex");
    // Only the channel and run vary between reads; the other pairing values stay fixed.
    const auto pairing = [](int32_t channel, const std::string& run) {
        return DuplexPairing{4000.0f, channel, 2, run};
    };
    const struct {
        uint32_t tag;
        std::optional<DuplexPairing> pairing;
        uint32_t partner;  // 0: no duplex strands
    } reads[] = {
        {1, pairing(3, "run_a"), 0}, {2, pairing(5, "run_a"), 0}, {3, pairing(3, "run_a"), 1},
        {4, pairing(3, "run_b"), 0}, {5, std::nullopt, 0},        {6, pairing(3, "run_a"), 3},
    };
    for (const auto& r : reads) {
        BlockShape shape;
        shape.pairing = r.pairing;
        ASSERT_EQ(peer.send(raw_block(id, make_read(r.tag, 500), shape)).get_type(), RAW_BLOCK_ACCEPTED);
    }
    // Pulls come back in submission order, so each pull can be matched against the same table
    // entry.
    for (const auto& r : reads) {
        const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
        ASSERT_EQ(reply.get_type(), RETURN_FIRST_CALLED_BLOCK);
        const tavik_ipc::ReadBlockData& block = *block_of(reply);
        ASSERT_EQ(block.read_tag(), r.tag);
        if (r.partner == 0) {
            EXPECT_EQ(block.duplex_strand_1(), nullptr) << "read " << r.tag;
            EXPECT_EQ(block.duplex_strand_2(), nullptr) << "read " << r.tag;
        } else {
            ASSERT_NE(block.duplex_strand_1(), nullptr) << "read " << r.tag;
            // Strand 1 is the earlier partner and strand 2 is the read itself. make_read with
            // length 0 is used here only to rebuild the read id for a tag.
            EXPECT_EQ(block.duplex_strand_1()->str(), make_read(r.partner, 0).read_id);
            EXPECT_EQ(block.duplex_strand_2()->str(), make_read(r.tag, 0).read_id);
        }
    }
    // A simplex configuration pairs nothing.
    const std::string simplex = peer.connect(FAST);
    BlockShape shape;
    for (uint32_t tag : {7u, 8u}) {
        // Reads 7 and 8 share a channel and a run, so a duplex configuration would pair read 8
        // with read 7.
        shape.pairing = pairing(9, "run_c");
        ASSERT_EQ(peer.send(raw_block(simplex, make_read(tag, 500), shape)).get_type(), RAW_BLOCK_ACCEPTED);
    }
    EXPECT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, simplex).get_type(), RETURN_FIRST_CALLED_BLOCK);
    // This pull returns read 8, the one that would have had a partner.
    EXPECT_EQ(block_of(peer.send(GET_FIRST_CALLED_BLOCK, simplex))->duplex_strand_1(), nullptr);
}

TEST(Settings, DigitiserValuesShapeTheReturnedCall) {
    StandinPeer peer;
    const std::string id = peer.connect(FAST);
    const RawRead read = make_read(1, 2000);
    BlockShape swapped;
    // Builds the calibration with daq_scaling and daq_offset in each other's places, compared with
    // TEST_CALIBRATION.
    swapped.calibration = Calibration{TEST_CALIBRATION.daq_scaling, TEST_CALIBRATION.daq_offset};
    ASSERT_EQ(peer.send(raw_block(id, read, swapped)).get_type(), RAW_BLOCK_ACCEPTED);
    const AssembledRead got = pull_read(peer, id);
    // Here the stride 5 is written out directly rather than read from the configuration.
    const CalledRead sound = call_read(read.read_id, TEST_CALIBRATION, read.signal, CallSettings{5, 0, 0, false});
    EXPECT_NE(got.sequence, sound.sequence) << "a client that swaps offset and scaling is noticed";
    // The server calls the read with the calibration the client sent, so its result matches a
    // local call made with the swapped values.
    EXPECT_EQ(got.sequence, call_read(read.read_id, swapped.calibration, read.signal, CallSettings{5, 0, 0, false}).sequence);
}

TEST(Settings, CapacityZeroIsUnlimitedAndAlwaysNotReadyIsAFault) {
    Scenario scenario = Scenario::standard();
    // With capacity 0, all 50 reads are accepted although none is ever pulled.
    scenario.max_reads_in_flight = 0;
    StandinPeer peer(scenario);
    const std::string id = peer.connect(FAST);
    for (uint32_t tag = 1; tag <= 50; ++tag) {
        ASSERT_EQ(peer.send(raw_block(id, make_read(tag, 100))).get_type(), RAW_BLOCK_ACCEPTED) << tag;
    }
    FaultRule refuse;
    refuse.kind = "PASS_FIRST_RAW_BLOCK";
    refuse.action = FaultAction::not_ready;
    // times = 0 keeps the rule firing on every matching request, so all three later blocks get
    // NOT_READY.
    refuse.times = 0;
    peer.server().add_fault(refuse);
    for (uint32_t tag = 51; tag <= 53; ++tag) {
        EXPECT_EQ(peer.send(raw_block(id, make_read(tag, 100))).get_type(), NOT_READY);
    }
}

TEST(Settings, ConfigurationTablesCarrySkippedFieldsAndLeaveOptionalValuesOut) {
    StandinPeer peer;
    ASSERT_EQ(peer.load(LOAD_CONFIG, "rna_standin_rle").get_type(), SUCCESS);
    ASSERT_EQ(peer.load(LOAD_CONFIG, FAST).get_type(), SUCCESS);
    const Message reply = peer.send(GET_CONFIGS);
    const tavik_ipc::ConfigData* data = reply.get_message_data()->content_as_ConfigData();
    // The ConfigData must include a non-empty reserved_2 list.
    ASSERT_NE(data->reserved_2(), nullptr) << "the list the client skips";
    EXPECT_GT(data->reserved_2()->size(), 0u);
    ASSERT_EQ(data->configurations()->size(), 2u);
    for (const tavik_ipc::Configuration* entry : *data->configurations()) {
        EXPECT_NE(entry->reserved_8(), 0u);
        EXPECT_NE(entry->reserved_9(), entry->reserved_8());
        const bool without_scale = entry->name()->str() == "rna_standin_rle";
        // CheckField reports whether the field was written into the buffer at all. This tells an
        // optional value that was left out apart from one stored as a default. rna_standin_rle is
        // the configuration without a qscore_scale.
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(entry);
        EXPECT_EQ(table->CheckField(tavik_ipc::Configuration::VT_QSCORE_SCALE), !without_scale) << entry->name()->str();
    }
}

}  // namespace
}  // namespace standin_server::testing
