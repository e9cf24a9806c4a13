/*
 * Checks the SAM text builders in bam_utils: the unmapped-record line, in which flag 4, "*"
 * reference fields and zero positions surround the given name, sequence and qualities, and the
 * move-table tag string, whose first element is the stride and whose remaining elements are the
 * moves packed into signed bytes. Both builders return false with a message in error, and the
 * failure tests also check that the output string is left as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bam/bam_utils.h"

using vorn::data_wrappers::VecView;
namespace util = vorn::bam::util;

TEST(UnmappedSamLine, HasElevenColumns) {
    std::string out;
    std::string error;
    ASSERT_TRUE(util::make_unmapped_sam_line(out, "r1", "ACGT", "QQQQ", error));
    EXPECT_EQ(out, "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tQQQQ");
}

TEST(UnmappedSamLine, EmptySequenceAndQualityAreStars) {
    std::string out;
    std::string error;
    ASSERT_TRUE(util::make_unmapped_sam_line(out, "r1", "", "", error));
    EXPECT_EQ(out, "r1\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*");
}

TEST(UnmappedSamLine, Failures) {
    std::string out = "before";
    std::string error;
    // The size mismatch is checked first, then the empty name.
    EXPECT_FALSE(util::make_unmapped_sam_line(out, "r1", "ACGT", "QQQ", error));
    EXPECT_EQ(error, "sequence and qscore do not match size!");
    EXPECT_FALSE(util::make_unmapped_sam_line(out, "", "ACGT", "QQQQ", error));
    EXPECT_EQ(error, "Empty read_name string provided!");
    EXPECT_EQ(out, "before");
}

TEST(MoveTableString, LargeMovesAreSplitIntoSignedBytes) {
    const std::vector<unsigned char> moves{0, 1, 127, 200, 255, 126};
    VecView<unsigned char> view;
    view.view(moves.data(), moves.size(), 1);
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_move_table_string(out, view, 5, error));
    // Stride 5 leads. A move above 127 is split into 127s plus the rest: 200 gives 127,73 and 255
    // gives 127,127,1. A move of exactly 127 gets a trailing 0, ending the run.
    EXPECT_EQ(out, "mv:B:c,5,0,1,127,0,127,73,127,127,1,126");
}

TEST(MoveTableString, NegativeStrideIsWrittenSigned) {
    const std::vector<unsigned char> moves{1};
    VecView<unsigned char> view;
    view.view(moves.data(), moves.size(), 1);
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_move_table_string(out, view, -126, error));
    // The stride is written as a signed value.
    EXPECT_EQ(out, "mv:B:c,-126,1");
}

TEST(MoveTableString, EmptyTableFails) {
    VecView<unsigned char> view;
    // A null pointer with zero length gives an empty view.
    view.view(nullptr, 0, 1);
    std::string out = "before";
    std::string error;
    EXPECT_FALSE(util::generate_move_table_string(out, view, 5, error));
    EXPECT_EQ(error, "Zero length move table provided to generate_move_table_string");
    EXPECT_EQ(out, "before");
}
