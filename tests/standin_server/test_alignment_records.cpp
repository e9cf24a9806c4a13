// The SAM text of each alignment, as an aligner writes it: the client appends the tags that
// describe the whole called read (MM, ML, mv) to the primary record, so that record must hold
// the whole read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "standin_server/result_maker.h"

namespace standin_server {
namespace {

// The SAM FLAG bits for the reverse strand, a secondary record and a supplementary record.
constexpr int REVERSE = 16, SECONDARY = 256, SUPPLEMENTARY = 2048;

std::vector<std::string> columns_of(const std::string& record) {
    std::vector<std::string> columns;
    std::istringstream text(record);
    for (std::string column; std::getline(text, column, '\t');) {
        columns.push_back(column);
    }
    return columns;
}

// The CIGAR as (length, operation) pairs; an unparsable one gives no pairs.
std::vector<std::pair<int, char>> operations_of(const std::string& cigar) {
    std::vector<std::pair<int, char>> operations;
    std::size_t position = 0;
    while (position < cigar.size()) {
        std::size_t used = 0;
        // stoi reads the leading digits and reports how many it used. For example, "10S60M" gives
        // (10, 'S') and then continues at "60M". A count with no operation letter after it yields
        // an empty list.
        const int length = std::stoi(cigar.substr(position), &used);
        if (used == 0 || position + used >= cigar.size()) {
            return {};
        }
        operations.emplace_back(length, cigar[position + used]);
        position += used + 1;
    }
    return operations;
}

// Complements A, C, G and T; any other character stays as it is.
std::string reverse_complement(std::string bases) {
    std::reverse(bases.begin(), bases.end());
    for (char& base : bases) {
        base = base == 'A' ? 'T' : base == 'C' ? 'G' : base == 'G' ? 'C' : base == 'T' ? 'A' : base;
    }
    return bases;
}

// The tag is number + 1, so it is never 0, and the sample count grows with the number. For
// example, read 2 has 600 + 74 = 674 samples, and that count is also its duration.
ReceivedRead read_numbered(int number) {
    ReceivedRead read;
    read.identity.read_tag = static_cast<uint32_t>(number + 1);
    read.identity.read_id = read.identity.strand_id = "alignment_read_" + std::to_string(number);
    read.calibration = Calibration{2.0f, 0.5f};
    for (int i = 0; i < 600 + 37 * number; ++i) {
        read.signal.push_back(static_cast<int16_t>(400 + (i * 13 + number) % 250));
    }
    read.identity.duration = static_cast<uint32_t>(read.signal.size());
    return read;
}

struct IndexCase {
    const char* name;
    uint32_t genome_length;
    // With 60-base genomes, every alignment must leave bases unaligned after strand_end; with
    // million-base genomes, none may.
    bool clips_the_end;  // genomes shorter than the reads: every alignment leaves bases at the read's end
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class AlignmentRecords : public ::testing::TestWithParam<IndexCase> {};

// For each of 24 reads, make_result must give three alignments. Each alignment's 11-column SAM
// record is checked against the called sequence and qualities.
TEST_P(AlignmentRecords, PrimaryHoldsTheWholeReadSupplementaryItsAlignedPartSecondaryNoBases) {
    BasecallConfig config;
    AlignmentIndex index;
    index.genomes = {{"chr_a", GetParam().genome_length}, {"chr_b", GetParam().genome_length}};
    ResultContext context;
    context.config = &config;
    context.index = &index;
    // Collects each (role, strand) pair that appears, for the coverage check after the loop.
    std::set<std::pair<int, bool>> roles_and_strands;
    for (int number = 0; number < 24; ++number) {
        const ReadResult result = make_result(read_numbered(number), context);
        const std::string& sequence = result.call.sequence;
        const std::string& quality = result.call.qstring;
        const auto length = static_cast<int>(sequence.size());
        ASSERT_EQ(result.alignments.size(), 3u);
        for (const AlignmentOutcome& alignment : result.alignments) {
            const std::vector<std::string> columns = columns_of(alignment.sam_record);
            ASSERT_EQ(columns.size(), 11u) << alignment.sam_record;
            const int flag = std::stoi(columns[1]);
            const bool reverse = (flag & REVERSE) != 0;
            // The role is 0 for the primary record, 256 for a secondary one and 2048 for a
            // supplementary one.
            const int role = flag & (SECONDARY | SUPPLEMENTARY);
            roles_and_strands.emplace(role, reverse);
            EXPECT_EQ(reverse, alignment.direction == '-');
            // The SAM POS column is 1-based, while genome_start is 0-based.
            EXPECT_EQ(columns[3], std::to_string(alignment.genome_start + 1));

            // The clips in the read's own order: the strand start comes first on the forward strand.
            const int start = alignment.strand_start;
            // The read splits into bases before, inside and after the aligned part. For example,
            // with a length of 100, strand_start 10 and strand_end 70, that is 10S60M30S on the
            // forward strand and 30S60M10S on the reverse strand.
            const int span = alignment.strand_end - alignment.strand_start;
            const int rest = length - alignment.strand_end;
            ASSERT_GT(start, 0);
            ASSERT_GT(span, 0);
            EXPECT_EQ(rest > 0, GetParam().clips_the_end) << "read of " << length << " bases";
            // A supplementary record hard-clips its unaligned bases; the primary and secondary
            // records soft-clip theirs.
            const char clip = role == SUPPLEMENTARY ? 'H' : 'S';
            std::vector<std::pair<int, char>> expected;
            for (const auto& operation : {std::make_pair(start, clip), std::make_pair(span, 'M'),
                                          std::make_pair(rest, clip)}) {
                if (operation.first != 0) {  // no zero-length clip
                    expected.push_back(operation);
                }
            }
            // On the reverse strand, SAM lists the operations in reference order, which is the
            // opposite of the read's order.
            if (reverse) {
                std::reverse(expected.begin(), expected.end());
            }
            EXPECT_EQ(operations_of(columns[5]), expected) << columns[5];

            // A hard-clipped record carries only its aligned bases, so the supplementary record
            // holds just the span, while the primary record holds the whole read.
            std::string bases = role == SUPPLEMENTARY ? sequence.substr(static_cast<std::size_t>(start),
                                                                        static_cast<std::size_t>(span))
                                                      : sequence;
            std::string qualities = role == SUPPLEMENTARY ? quality.substr(static_cast<std::size_t>(start),
                                                                           static_cast<std::size_t>(span))
                                                          : quality;
            // Bases are reverse-complemented, but qualities are only reversed.
            if (reverse) {
                bases = reverse_complement(bases);
                std::reverse(qualities.begin(), qualities.end());
            }
            // A secondary record gives "*" for both SEQ and QUAL.
            if (role == SECONDARY) {
                bases = qualities = "*";
            }
            EXPECT_EQ(columns[9], bases) << "flag " << flag;
            EXPECT_EQ(columns[10], qualities) << "flag " << flag;
        }
    }
    // Every role on both strands, so that no branch above went untried.
    EXPECT_EQ(roles_and_strands.size(), 6u);
}

// One case has genomes far longer than any read and one has genomes shorter than every read, so
// both outcomes of the end-clip check are exercised.
INSTANTIATE_TEST_SUITE_P(Indices, AlignmentRecords,
                         ::testing::Values(IndexCase{"LongGenomes", 1'000'000, false},
                                           IndexCase{"ShortGenomes", 60, true}),
                         [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

}  // namespace
}  // namespace standin_server
