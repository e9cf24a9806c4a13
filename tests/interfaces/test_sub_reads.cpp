// Reads derived from a read: derived ids, the family coordinator, clone, split and the mean
// quality recomputed after a cut.
#include "interfaces/derived_read_id.h"
#include "interfaces/mean_qscore.h"
#include "interfaces/read_coordinator.h"
#include "interfaces/read_holder.h"
#include "interfaces/sub_reads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/logger_options.h"
#include "tests/support/death_test_style.h"
#include "tests/support/exception_matchers.h"

namespace interfaces {
namespace {

using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataView;
using vorn::data_wrappers::Metadata;

// Expected ids were computed with Python's uuid.uuid5 under the same namespaces.
struct IdCase {
    // parent is the source id; first and second are the ids expected for index 0 and index 1.
    std::string parent;
    std::string first;
    std::string second;
};

// Checks both derived ids for each parent, including an empty one, and that a repeated call
// returns the same text. It also checks the version and variant digits every name-based UUID of
// this kind carries.
TEST(DerivedReadId, MatchesNameBasedUuidsOfBothNamespaces) {
    const IdCase cases[] = {
            {"abc", "295fc40a-b951-508a-bc0c-09b2e4b0be9b", "10fc5157-3cc4-5087-8bc6-8481621ff713"},
            {"", "d9a4d211-ee89-5ebb-b044-66c901077b92", "83a372a8-5dae-5c90-83d7-271f237e2b1a"},
            {"read-7f3e", "354c8c77-0b9e-5f46-a0f0-f34fc1b1d634", "582cb354-ced3-5305-92da-fd10d862813d"},
            // Bytes >= 0x80 (UTF-8 of "réad-ÿ") are hashed as they are.
            {"r\xc3\xa9" "ad-\xc3\xbf", "7b973fb7-e46a-5d6d-961c-2a959da0cc42", "a4fd0598-5baf-5e2a-a65d-8031eed419b8"},
            {"295fc40ab951508abc0c09b2e4b0be9b", "3682f6cf-cb17-508a-8cce-0b5b91534d4c",
             "a5d78dd0-ce48-5a1f-8fc0-7b92996f30ee"},
    };
    for (const IdCase& c : cases) {
        const std::string first = generate_dervived_uuid(c.parent, 0);
        EXPECT_EQ(first, c.first) << c.parent;
        EXPECT_EQ(generate_dervived_uuid(c.parent, 1), c.second) << c.parent;
        EXPECT_EQ(generate_dervived_uuid(c.parent, 0), first);
        // In the 8-4-4-4-12 layout, position 14 is the version digit and position 19 the variant
        // digit.
        EXPECT_EQ(first[14], '5');
        EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
    }
    // Only indices 0 and 1 have a namespace, so index 2 throws std::out_of_range.
    EXPECT_THROW(generate_dervived_uuid("abc", 2), std::out_of_range);
}

// Eight threads call the generator 200 times each, even threads with index 0 and odd ones with
// index 1. Each thread writes only its own slot, so the vector needs no lock, and every slot must
// end with the single-threaded result.
TEST(DerivedReadId, SameIdsFromManyThreads) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&results, t] {
            for (int i = 0; i < 200; ++i) {
                results[t] = generate_dervived_uuid("abc", t % 2);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], t % 2 == 0 ? "295fc40a-b951-508a-bc0c-09b2e4b0be9b" : "10fc5157-3cc4-5087-8bc6-8481621ff713");
    }
}

// A heap read carrying only read_tag and sub_tag, which is all the coordinator bookkeeping looks
// at.
std::unique_ptr<ReadHolder> member(std::uint64_t tag, std::uint64_t sub_tag) {
    auto read = std::make_unique<ReadHolder>();
    read->read_tag = tag;
    read->sub_tag = sub_tag;
    return read;
}

TEST(ReadCoordinator, GathersTheFamilyOnceEveryReadIsBack) {
    ReadCoordinator coordinator(7);
    // The coordinator starts with sub_tag 0 and hands out 1 and 2, so three reads make up family
    // 7.
    EXPECT_EQ(coordinator.add_sub_tag(), 1u);
    EXPECT_EQ(coordinator.add_sub_tag(), 2u);
    ReadList out;
    out.push_back(member(99, 0));
    coordinator.complete_read(member(7, 2));
    coordinator.complete_read(member(7, 0));
    // With sub_tag 1 still missing, false is returned and the pre-existing read 99 stays in out.
    EXPECT_FALSE(coordinator.get_all_reads(out));
    ASSERT_EQ(out.size(), 1u);
    coordinator.complete_read(member(7, 1));
    // Once every tag is back, out is replaced by the family in completion order 2, 0, 1, so read
    // 99 is gone.
    ASSERT_TRUE(coordinator.get_all_reads(out));
    std::vector<std::uint64_t> order;
    for (const auto& read : out) {
        order.push_back(read->sub_tag);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 0, 1}));
    ReadList again;
    // The family is handed over only once; a second call gets nothing.
    EXPECT_FALSE(coordinator.get_all_reads(again));
}

TEST(ReadCoordinator, RefusesUnexpectedAndRepeatedSubTags) {
    ReadCoordinator coordinator(7);
    coordinator.add_sub_tag();
    coordinator.add_sub_tag();
    // After two add_sub_tag calls the family has three tags, so sub_tag 3 is out of range.
    // Completing sub_tag 1 a second time is refused as well, each with std::runtime_error.
    EXPECT_THAT([&] { coordinator.complete_read(member(7, 3)); },
                tavik::test::throws_with_message<std::runtime_error>(
                        "Tried to completed unexpected sub_tag: read 7 : 3, #tags=3"));
    coordinator.complete_read(member(7, 1));
    EXPECT_THAT([&] { coordinator.complete_read(member(7, 1)); },
                tavik::test::throws_with_message<std::runtime_error>("Tried to completed read twice: read 7 : 1"));
}

// A read whose read_tag differs from the coordinator's must end the process rather than throw.
TEST(ReadCoordinatorDeathTest, ReadOfAnotherFamilyBreaksTheContract) {
    tavik::test::use_fresh_process_death_tests();
    ReadCoordinator coordinator(7);
    // Logging defaults are set inside the death statement so they take effect in the process that
    // is expected to die and print the matched message.
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                coordinator.complete_read(member(8, 0));
            },
            "Tried to complete read on the wrong coordinator: 7 vs read 8 : 0");
}

// mean_qscore averages the error probabilities 10^(-q/10), where q is the byte minus 33, then
// converts back, keeping results between 1 and 90. Forty '+' bytes give q 10 and a mean of 10;
// empty input gives 1; byte 126 gives q 93, held at 90.
TEST(MeanQscore, Examples) {
    EXPECT_NEAR(mean_qscore(std::string(40, static_cast<char>(43)), 0.0F, 1.0F), 10.0F, 1e-4);
    EXPECT_EQ(mean_qscore("", 0.0F, 1.0F), 1.0F);
    EXPECT_EQ(mean_qscore(std::string(5, static_cast<char>(126)), 0.0F, 1.0F), 90.0F);
    EXPECT_EQ(mean_qscore("!!!!", 0.0F, 1.0F), 1.0F);  // quality 0 gives exactly 1: not above it
    // Mixed qualities 10 and 20: -10 log10((0.1 + 0.01) / 2).
    EXPECT_NEAR(mean_qscore("+5", 0.0F, 1.0F), 12.596373F, 1e-4);
    // Shift and scale: ((c - 33) - 2) / 2 = 10, back as 10 * 2 + 2 = 22.
    EXPECT_NEAR(mean_qscore(std::string(3, static_cast<char>(33 + 22)), 2.0F, 2.0F), 22.0F, 1e-4);
    // Bytes >= 0x80 count as unsigned qualities (way above 90).
    EXPECT_EQ(mean_qscore("\xff\x80", 0.0F, 1.0F), 90.0F);
}

// A read of 10 bases over 13 move blocks, with every dataset a split cuts.
struct SplitRead {
    SplitRead() {
        read.read_tag = 5;
        read.priority = ReadPriority::high;
        read.shared_handle = std::make_shared<int>(1);
        Metadata& m = read.metadata;
        // Strand id abc, so the split and clone ids equal the abc case of the derived-id test.
        m.set<read_data::strand_id>("abc");
        m.insert("sequence_length", 10UL);
        m.insert("trimmed_events", 13UL);
        // num_events exceeds trimmed_events by 3; the split test shows these 3 events stay with
        // the first part.
        m.insert("num_events", 16UL);
        // The durations checked below are block counts times this stride of 5.
        m.insert("model_stride", 5UL);
        m.insert("duration", 100UL);
        m.insert("start_time", 1000UL);
        m.insert("state_size", 2UL);
        m.insert("base_mod_alphabet", std::string("AC"));
        std::string sequence = "ACGTACGTAC";
        std::string qstring = "++++555555";
        // Ten 1s mark the blocks that emit the ten bases: blocks 0, 2, 3, 5, 6, 7, 9, 10, 11 and
        // 12.
        std::vector<std::uint8_t> moves = {1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1};
        // Per block, the trace has 8 bytes and the states have state_size 2 values; mods have one
        // value per letter of "AC" per base.
        std::vector<std::uint8_t> flipflop(13 * 8);
        std::vector<float> states(13 * 2);
        std::vector<std::uint8_t> mods(10 * 2);
        // Each element holds its own index (plus 200 for mods), so the tests can tell which slice
        // landed in which part.
        for (std::size_t i = 0; i < flipflop.size(); ++i) flipflop[i] = static_cast<std::uint8_t>(i);
        for (std::size_t i = 0; i < states.size(); ++i) states[i] = static_cast<float>(i);
        for (std::size_t i = 0; i < mods.size(); ++i) mods[i] = static_cast<std::uint8_t>(200 + i);
        // 100 samples, matching duration 100.
        std::vector<std::int16_t> signal(100, 3);
        read.datasets.emplace(dataset::raw_data, DataView(signal, true));
        read.datasets.emplace(dataset::sequence, DataView(sequence, true));
        read.datasets.emplace(dataset::qstring, DataView(qstring, true));
        read.datasets.emplace(dataset::movement, DataView(moves, true));
        read.datasets.emplace(dataset::flipflop_trace, DataView(flipflop, true));
        read.datasets.emplace(dataset::state_data, DataView(states, true));
        read.datasets.emplace(dataset::base_mod_probs, DataView(mods, true));
    }
    ReadHolder read;
};

template <typename T>
std::vector<T> values(const ReadHolder& read, dataset id) {
    // Copies a typed view into a vector so whole datasets compare with one EXPECT_EQ.
    const auto view = read.datasets.at(id).get_vec_view<T>();
    return std::vector<T>(view.data, view.data + view.size);
}

template <typename T>
std::vector<T> range(T first, T last) {
    // Half-open: range(0, 48) yields 0 through 47.
    std::vector<T> result;
    for (T v = first; v < last; ++v) result.push_back(v);
    return result;
}

std::uint64_t u64(const ReadHolder& read, const char* key) {
    unsigned long* value = nullptr;
    // EXPECT, not ASSERT, so a missing key is reported by name and 0 is returned while the
    // remaining checks still run.
    EXPECT_TRUE(read.metadata.extract(key, value)) << key;
    return value ? *value : 0;
}

TEST(SplitRead, CutsDatasetsAtTheBaseAndItsBlock) {
    SplitRead source;
    ReadHolder& r = source.read;
    ReadHolder n = r.split_at(4);  // the base at 4 is emitted by block 6

    EXPECT_EQ(r.datasets.at(dataset::sequence).get_string(), "ACGT");
    EXPECT_EQ(n.datasets.at(dataset::sequence).get_string(), "ACGTAC");
    EXPECT_EQ(r.datasets.at(dataset::qstring).get_string(), "++++");
    EXPECT_EQ(n.datasets.at(dataset::qstring).get_string(), "555555");
    // Moves are cut before block 6: the first part keeps 6 blocks and the second part 7.
    EXPECT_EQ(values<std::uint8_t>(r, dataset::movement), (std::vector<std::uint8_t>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(values<std::uint8_t>(n, dataset::movement), (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 1, 1}));
    // 6 blocks × 8 bytes = 48 trace bytes, states 6 × 2 = 12 values, mods 4 bases × 2 = 8 values
    // from 200 to 207.
    EXPECT_EQ(values<std::uint8_t>(r, dataset::flipflop_trace), range<std::uint8_t>(0, 48));
    EXPECT_EQ(values<std::uint8_t>(n, dataset::flipflop_trace), range<std::uint8_t>(48, 104));
    EXPECT_EQ(values<float>(r, dataset::state_data), range<float>(0, 12));
    EXPECT_EQ(values<float>(n, dataset::state_data), range<float>(12, 26));
    EXPECT_EQ(values<std::uint8_t>(r, dataset::base_mod_probs), range<std::uint8_t>(200, 208));
    EXPECT_EQ(values<std::uint8_t>(n, dataset::base_mod_probs), range<std::uint8_t>(208, 220));
    // The second trace keeps its 8-column shape with its 7 rows.
    EXPECT_EQ(n.datasets.at(dataset::flipflop_trace).get_rows(), 7u);
    EXPECT_EQ(n.datasets.at(dataset::flipflop_trace).get_cols(), 8u);
    // The raw signal stays with the first part only.
    EXPECT_EQ(r.datasets.count(dataset::raw_data), 1u);
    EXPECT_EQ(n.datasets.count(dataset::raw_data), 0u);

    // The source takes the index-0 derived id of abc and the new part the index-1 id.
    EXPECT_EQ(r.metadata.get<read_data::strand_id>(), "295fc40a-b951-508a-bc0c-09b2e4b0be9b");
    EXPECT_EQ(n.metadata.get<read_data::strand_id>(), "10fc5157-3cc4-5087-8bc6-8481621ff713");
    EXPECT_EQ(u64(r, "sequence_length"), 4u);
    EXPECT_EQ(u64(n, "sequence_length"), 6u);
    EXPECT_EQ(u64(r, "trimmed_events"), 6u);
    EXPECT_EQ(u64(n, "trimmed_events"), 7u);
    // num_events is the 3 untrimmed events plus 6 blocks = 9 for the first part; the second part
    // gets its 7 blocks.
    EXPECT_EQ(u64(r, "num_events"), 9u);
    EXPECT_EQ(u64(n, "num_events"), 7u);
    // duration is 9 × 5 = 45 for the first part and the remaining 100 − 45 = 55 for the second,
    // which starts at 1000 + 45.
    EXPECT_EQ(u64(r, "duration"), 45u);
    EXPECT_EQ(u64(n, "duration"), 55u);
    // trimmed_duration counts move blocks only, 6 × 5 = 30, while the second part's equals its
    // whole duration.
    EXPECT_EQ(u64(r, "trimmed_duration"), 30u);
    EXPECT_EQ(u64(n, "trimmed_duration"), 55u);
    EXPECT_EQ(u64(r, "num_corvane_events"), 0u);
    EXPECT_EQ(u64(n, "num_corvane_events"), 0u);
    EXPECT_EQ(u64(r, "start_time"), 1000u);
    EXPECT_EQ(u64(n, "start_time"), 1045u);
    EXPECT_EQ(u64(n, "trimmed_samples"), 0u);
    float* q = nullptr;
    // Recomputed per part: "++++" gives 10 and "555555" gives 20.
    ASSERT_TRUE(r.metadata.extract("mean_qscore", q));
    EXPECT_NEAR(*q, 10.0F, 1e-4);
    ASSERT_TRUE(n.metadata.extract("mean_qscore", q));
    EXPECT_NEAR(*q, 20.0F, 1e-4);

    // Splitting creates the family coordinator. The new part shares it, takes sub_tag 1, and keeps
    // read_tag, priority and the same shared_handle object.
    ASSERT_NE(r.coordinator, nullptr);
    EXPECT_EQ(n.coordinator, r.coordinator);
    EXPECT_EQ(r.sub_tag, 0u);
    EXPECT_EQ(n.sub_tag, 1u);
    EXPECT_EQ(n.read_tag, 5u);
    EXPECT_EQ(n.priority, ReadPriority::high);
    EXPECT_EQ(n.shared_handle, r.shared_handle);
}

TEST(SplitRead, FamilyOfThreeCompletesTogether) {
    SplitRead source;
    auto r = std::make_unique<ReadHolder>(std::move(source.read));
    auto n1 = std::make_unique<ReadHolder>(r->split_at(4));
    // The second split draws sub_tag 2 from the same coordinator and cuts ACGTAC at 2 into AC and
    // GTAC.
    auto n2 = std::make_unique<ReadHolder>(n1->split_at(2));
    EXPECT_EQ(n2->sub_tag, 2u);
    EXPECT_EQ(n2->read_tag, 5u);
    EXPECT_EQ(n1->datasets.at(dataset::sequence).get_string(), "AC");
    EXPECT_EQ(n2->datasets.at(dataset::sequence).get_string(), "GTAC");
    const auto coordinator = r->coordinator;
    ReadList out;
    // Completed out of order as 2, 0, 1; the family is released only after the last arrives, with
    // the first completed read at the front.
    coordinator->complete_read(std::move(n2));
    coordinator->complete_read(std::move(r));
    EXPECT_FALSE(coordinator->get_all_reads(out));
    coordinator->complete_read(std::move(n1));
    ASSERT_TRUE(coordinator->get_all_reads(out));
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out.front()->sub_tag, 2u);
}

TEST(SplitRead, AtPositionZeroKeepsTheMovesBeforeTheFirstBase) {
    SplitRead source;
    // Two leading 0s precede the first base's block. A cut at base 0 leaves them and an empty
    // sequence in the source, and the new part takes all ten bases.
    std::vector<std::uint8_t> moves = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
    source.read.datasets[dataset::movement] = DataView(moves, true);
    ReadHolder n = source.read.split_at(0);
    EXPECT_EQ(source.read.datasets.at(dataset::sequence).get_string(), "");
    EXPECT_EQ(values<std::uint8_t>(source.read, dataset::movement), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(n.datasets.at(dataset::sequence).get_string(), "ACGTACGTAC");
    float* q = nullptr;
    ASSERT_TRUE(source.read.metadata.extract("mean_qscore", q));
    EXPECT_EQ(*q, 1.0F);  // an empty quality string
}

// A refused split leaves the read exactly as it was: no coordinator, same data and metadata.
void expect_untouched(const ReadHolder& read, const Metadata& metadata_before) {
    // A null coordinator shows the split stopped before creating the family.
    EXPECT_EQ(read.coordinator, nullptr);
    EXPECT_TRUE(read.metadata == metadata_before);
    EXPECT_EQ(read.datasets.at(dataset::sequence).get_string(), "ACGTACGTAC");
    // The movement dataset is checked only when present, since one case removes it.
    if (read.datasets.count(dataset::movement) != 0) {
        EXPECT_EQ(read.datasets.at(dataset::movement).get_size(), 13u);
    }
}

TEST(SplitRead, RefusesBeforeAnythingChanges) {
    struct Case {
        const char* what;
        void (*spoil)(ReadHolder&);
        std::uint64_t position;
    };
    // Each case spoils one input split_at reads. These are a missing or wrongly typed key or
    // dataset, too few events or trace rows, a duration below the 45 the first part would take, or
    // a position past the bases.
    const Case cases[] = {
            {"no move table", [](ReadHolder& r) { r.datasets.erase(dataset::movement); }, 4},
            {"beyond the bases of the moves", [](ReadHolder& r) { r.metadata.insert("sequence_length", 11UL); }, 10},
            {"beyond the sequence", [](ReadHolder&) {}, 11},
            {"no model stride", [](ReadHolder& r) { r.metadata.remove("model_stride"); }, 4},
            {"stride of another type", [](ReadHolder& r) { r.metadata.insert("model_stride", 5U); }, 4},
            {"no strand id", [](ReadHolder& r) { r.metadata.remove("strand_id"); }, 4},
            {"no state size", [](ReadHolder& r) { r.metadata.remove("state_size"); }, 4},
            {"no base-mod alphabet", [](ReadHolder& r) { r.metadata.remove("base_mod_alphabet"); }, 4},
            {"duration too short", [](ReadHolder& r) { r.metadata.insert("duration", 44UL); }, 4},
            {"no duration", [](ReadHolder& r) { r.metadata.remove("duration"); }, 4},
            {"too few trimmed events", [](ReadHolder& r) { r.metadata.insert("trimmed_events", 5UL); }, 4},
            {"too few events", [](ReadHolder& r) { r.metadata.insert("num_events", 6UL); }, 4},
            {"sequence_length below the position", [](ReadHolder& r) { r.metadata.insert("sequence_length", 3UL); }, 4},
            {"moves of the wrong type",
             [](ReadHolder& r) {
                 std::vector<std::int16_t> moves(13, 1);
                 r.datasets[dataset::movement] = DataView(moves, true);
             },
             4},
            {"sequence not a string",
             [](ReadHolder& r) {
                 std::vector<std::uint8_t> bytes(10, 1);
                 r.datasets[dataset::qstring] = DataView(bytes, true);
             },
             4},
            {"too few trace rows",
             [](ReadHolder& r) {
                 std::vector<std::uint8_t> trace(8 * 5);
                 r.datasets[dataset::flipflop_trace] = DataView(trace, true);
             },
             4},
    };
    for (const Case& c : cases) {
        SplitRead source;
        c.spoil(source.read);
        // Metadata is copied before the call so any partial write by the failed split shows up in
        // the comparison.
        const Metadata before = source.read.metadata;
        // Any exception type passes here; MissingKeysAreNamed checks the exact message for one
        // missing key.
        EXPECT_ANY_THROW(source.read.split_at(c.position)) << c.what;
        expect_untouched(source.read, before);
    }
}

TEST(SplitRead, MissingKeysAreNamed) {
    SplitRead source;
    source.read.metadata.remove("model_stride");
    EXPECT_THAT([&] { source.read.split_at(4); },
                tavik::test::throws_with_message<std::out_of_range>("Key 'model_stride' not found."));
}

TEST(CloneRead, CopiesWithTheFirstDerivedId) {
    SplitRead source;
    // The copy gets the index-0 derived id and sub_tag 1, while the source keeps abc.
    ReadHolder copy = source.read.clone();
    EXPECT_EQ(copy.metadata.get<read_data::strand_id>(), "295fc40a-b951-508a-bc0c-09b2e4b0be9b");
    EXPECT_EQ(source.read.metadata.get<read_data::strand_id>(), "abc");
    EXPECT_EQ(copy.datasets.at(dataset::sequence).get_string(), "ACGTACGTAC");
    // Owned buffers are duplicated.
    EXPECT_NE(copy.datasets.at(dataset::raw_data).get_data_ptr(),
              source.read.datasets.at(dataset::raw_data).get_data_ptr());
    EXPECT_EQ(copy.sub_tag, 1u);
    EXPECT_EQ(copy.coordinator, source.read.coordinator);
    // A clone of the clone draws sub_tag 2, so the tags come from the one coordinator all three
    // share.
    ReadHolder second = copy.clone();
    EXPECT_EQ(second.sub_tag, 2u);
    EXPECT_EQ(second.coordinator, source.read.coordinator);
}

TEST(CloneRead, WithoutStrandIdChangesNothing) {
    ReadHolder read;
    // A strand_id stored as int counts as missing: clone throws naming the key and creates no
    // coordinator.
    read.metadata.insert("strand_id", 3);
    EXPECT_THAT([&] { read.clone(); },
                tavik::test::throws_with_message<std::out_of_range>("Key 'strand_id' not found."));
    EXPECT_EQ(read.coordinator, nullptr);
}

TEST(RecalculateMeanQscore, UsesShiftAndScaleOfTheRead) {
    ReadHolder read;
    // Without a qstring dataset, nothing is written and nothing is thrown.
    read.recalculate_mean_qscore();
    EXPECT_FALSE(read.metadata.exists("mean_qscore"));
    std::string qstring(3, static_cast<char>(33 + 22));
    read.datasets.emplace(dataset::qstring, DataView(qstring, true));
    // The read's own qscore_shift and qscore_scale are used, giving 22 as in the mean_qscore
    // example.
    read.metadata.insert("qscore_shift", 2.0F);
    read.metadata.insert("qscore_scale", 2.0F);
    read.metadata.insert("mean_qscore", 3.0);  // a double is replaced by the float
    read.recalculate_mean_qscore();
    float* q = nullptr;
    ASSERT_TRUE(read.metadata.extract("mean_qscore", q));
    EXPECT_NEAR(*q, 22.0F, 1e-4);
    std::vector<std::uint8_t> bytes(3);
    // A qstring dataset that is not a string makes recalculation throw std::runtime_error.
    read.datasets[dataset::qstring] = DataView(bytes, true);
    EXPECT_THROW(read.recalculate_mean_qscore(), std::runtime_error);
}

}  // namespace
}  // namespace interfaces
