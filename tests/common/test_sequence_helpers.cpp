// Base codes, reverse complements, k-mer states and labels, and overlapping chunks.
#include "common/kmer_utils.h"
#include "common/sequence_utils.h"
#include "common/utils.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {
namespace {

// Codes are A=0, C=1, G=2, T=3; string_to_seq_vector also takes lower case, and any other byte, N
// included, gives -1.
TEST(SequenceCodes, LettersAndCodes) {
    EXPECT_EQ(seq_vector_to_string(std::vector<int8_t>{3, 2, 1, 0}), "TGCA");
    EXPECT_EQ(seq_vector_to_string(std::vector<int8_t>{}), "");
    EXPECT_EQ(string_to_seq_vector("ACgtN"), (std::vector<int>{0, 1, 2, 3, -1}));
    // Bytes >= 0x80 are just not bases.
    EXPECT_EQ(string_to_seq_vector("\xc1\xff"), (std::vector<int>{-1, -1}));
}

TEST(SequenceCodes, ReverseComplementOfLetters) {
    // The second argument lists characters copied through unchanged; any other non-base byte,
    // lower case included, becomes X. Ambiguity codes are complemented too: reversed BDHKMRSVWY is
    // YWVSRMKHDB, which gives RWBSYKMDHV.
    EXPECT_EQ(reverse_complement_strand("ACGTN", "N"), "NACGT");
    EXPECT_EQ(reverse_complement_strand("ACGTN", ""), "XACGT");
    EXPECT_EQ(reverse_complement_strand("acgt", ""), "XXXX");
    EXPECT_EQ(reverse_complement_strand("BDHKMRSVWY", ""), "RWBSYKMDHV");
    EXPECT_EQ(reverse_complement_strand("A\x80\xff", "\xff"), "\xffXT");
    EXPECT_EQ(reverse_complement_strand("", "N"), "");
}

TEST(SequenceCodes, ReverseComplementOfCodes) {
    // Codes are reversed and each replaced by 3 minus itself: {0,1,1,3} becomes {3,1,1,0}, then
    // {0,2,2,3}.
    EXPECT_EQ(reverse_complement_strand(std::vector<int8_t>{0, 1, 1, 3}), (std::vector<int8_t>{0, 2, 2, 3}));
}

TEST(KmerStates, ReverseComplementOfAState) {
    // Two bits per base, first base highest: ACG is 00 01 10 = 6 and CGT is 01 10 11 = 27. With k
    // = 32 all 64 bits are used, so all A becomes all ones.
    EXPECT_EQ(rev_comp_kmer_value(6, 3), 27u);    // ACG -> CGT
    EXPECT_EQ(rev_comp_kmer_value(6 | (3u << 6), 3), 27u);  // bits above 2k are ignored
    EXPECT_EQ(rev_comp_kmer_value(123, 0), 0u);
    EXPECT_EQ(rev_comp_kmer_value(0, 32), ~uint64_t{0});  // 32 A -> 32 T
}

TEST(KmerStates, ReduceState) {
    // 108 is ACGTA. Dropping two bases takes one from each end (CGT = 27) whatever the flag;
    // dropping one takes the first when the flag is true (CGTA = 108) and the last when false
    // (ACGT = 27).
    EXPECT_EQ(reduce_state(108, 5, 3, true), 27);   // ACGTA -> CGT
    EXPECT_EQ(reduce_state(108, 5, 3, false), 27);
    EXPECT_EQ(reduce_state(108, 5, 4, true), 108);  // CGTA
    EXPECT_EQ(reduce_state(108, 5, 4, false), 27);  // ACGT
    EXPECT_EQ(reduce_state(108, 5, 5, true), 108);
    EXPECT_EQ(reduce_state(108, 5, 6, false), 108);
    EXPECT_EQ(reduce_state(108, 5, 0, false), 0);
}

TEST(KmerStates, LabelsInStateOrder) {
    std::vector<std::string> labels = {"old"};
    std::map<std::string, int> index = {{"old", 9}};
    // Old contents are discarded and label i spells state i, so GT = 2*4+3 = 11; a negative k
    // throws only after both containers were cleared.
    build_labls(labels, index, 2);
    ASSERT_EQ(labels.size(), 16u);
    EXPECT_EQ(labels[0], "AA");
    EXPECT_EQ(labels[1], "AC");
    EXPECT_EQ(labels[4], "CA");
    EXPECT_EQ(labels[15], "TT");
    EXPECT_EQ(index.size(), 16u);
    EXPECT_EQ(index.at("GT"), 11);
    build_labls(labels, index, 0);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(index.empty());
    labels = {"x"};
    index = {{"x", 1}};
    EXPECT_THROW(build_labls(labels, index, -1), std::length_error);
    EXPECT_TRUE(labels.empty());
    EXPECT_TRUE(index.empty());
}

TEST(Chunks, CountAndDistribute) {
    using C = std::vector<Chunk>;
    // Chunks are inclusive index pairs. For 10 items, size 4, overlap 1, steps of 3 give [0,3],
    // [3,6], [6,9]; 11 items need a fourth chunk, and the surplus is spread so the last two hold 3
    // items each.
    EXPECT_EQ(count_chunks(0, 4, 1), 0u);
    EXPECT_EQ(count_chunks(10, 10, 2), 1u);
    EXPECT_EQ(count_chunks(10, 4, 1), 3u);
    EXPECT_EQ(count_chunks(11, 4, 1), 4u);
    EXPECT_EQ(distribute_chunks(10, 4, 1), (C{{0, 3}, {3, 6}, {6, 9}}));
    EXPECT_EQ(distribute_chunks(11, 4, 1), (C{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    EXPECT_EQ(distribute_chunks(3, 5, 1), (C{{0, 2}}));
    EXPECT_EQ(distribute_chunks(0, 5, 1), C{});
    // Lengths add up to total + overlaps, neighbours share exactly `overlap` items.
    for (uint64_t total = 1; total < 200; total += 7) {
        const C chunks = distribute_chunks(total, 16, 3);
        ASSERT_EQ(chunks.size(), count_chunks(total, 16, 3));
        EXPECT_EQ(chunks.front().first, 0u);
        EXPECT_EQ(chunks.back().second, total - 1);
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i - 1].second + 1 - chunks[i].first, 3u) << total;
            EXPECT_LE(chunks[i].second - chunks[i].first + 1, 16u);
        }
    }
}

}  // namespace
}  // namespace common
