/*
 * Tests BaseModContext, which holds one motif and offset for each of A, C, G and T. It encodes
 * them as four colon-separated fields in which X marks the modified base and _ means no motif. The
 * tests cover decoding and encoding, set_context validation, and get_sequence_mask, which marks
 * positions whose motif window matches. They also cover update_mask, which additionally marks
 * bases without a motif whose modified channel reaches the threshold.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bam/base_mod_context.h"

using vorn::bam::BaseModContext;
using vorn::data_wrappers::VecView;

namespace {

// Views the bytes with stride 1; the vector must outlive the view.
VecView<unsigned char> view_of(const std::vector<unsigned char>& bytes) {
    VecView<unsigned char> view;
    view.view(bytes.data(), bytes.size(), 1);
    return view;
}

}  // namespace

TEST(BaseModContext, NewContextHasNoMotifs) {
    const BaseModContext context;
    for (const char base : {'A', 'C', 'G', 'T'}) {
        EXPECT_TRUE(context.motif(base).empty());
        EXPECT_EQ(context.motif_offset(base), 0u);
    }
    // Four fields, one per base, in A, C, G, T order.
    EXPECT_EQ(context.encode(), "_:_:_:_");
}

TEST(BaseModContext, DecodeReplacesMarkerByTheSlotsBase) {
    BaseModContext context;
    // The offset is where X sits: GAXC gives offset 2 and XG gives offset 0.
    ASSERT_TRUE(context.decode("GAXC:XG:_:_"));
    EXPECT_EQ(context.motif('A'), "GAAC");
    EXPECT_EQ(context.motif_offset('A'), 2u);
    EXPECT_EQ(context.motif('C'), "CG");
    EXPECT_EQ(context.motif_offset('C'), 0u);
    EXPECT_TRUE(context.motif('G').empty());
    EXPECT_EQ(context.encode(), "GAXC:XG:_:_");
}

TEST(BaseModContext, DecodeOfWrongFieldCountLeavesSlots) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:_"));
    EXPECT_FALSE(context.decode("_:XG:_"));
    EXPECT_FALSE(context.decode("_:XG:_:_:_"));
    EXPECT_EQ(context.motif('C'), "CG");
}

TEST(BaseModContext, DecodeStopsAtFieldWithoutMarker) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:_"));
    // The A field is handled before the C field fails.
    EXPECT_FALSE(context.decode("AXT:CG:_:_"));
    // Fields are applied one by one, so a failing decode keeps the changes made before the failing
    // field.
    EXPECT_EQ(context.motif('A'), "AAT");
    EXPECT_EQ(context.motif('C'), "CG");
}

TEST(BaseModContext, EmptyFieldsAreNotNoContext) {
    BaseModContext context;
    EXPECT_FALSE(context.decode(":::"));
}

TEST(BaseModContext, SetContext) {
    BaseModContext context;
    // Of these calls, a motif of length 1 is ignored, an offset past the motif's end throws
    // out_of_range, and N at the offset throws runtime_error.
    context.set_context("A", 0);  // too short: ignored
    EXPECT_TRUE(context.motif('A').empty());
    context.set_context("GATC", 1);
    EXPECT_EQ(context.motif('A'), "GATC");
    EXPECT_EQ(context.motif_offset('A'), 1u);
    EXPECT_EQ(context.encode(), "GXTC:_:_:_");
    EXPECT_THROW(context.set_context("CG", 2), std::out_of_range);
    try {
        context.set_context("CNG", 1);
        FAIL() << "a motif whose modified base is N must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid motif string 'CNG'.");
    }
}

TEST(BaseModContext, MotifOfNonBaseThrows) {
    const BaseModContext context;
    EXPECT_THROW(context.motif('N'), std::out_of_range);
    EXPECT_THROW(context.motif_offset('X'), std::out_of_range);
}

TEST(BaseModContext, SequenceMaskNeedsWindowEndingBeforeLastBase) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:_"));
    // C at 1 (CG at 1-2) is listed; C at 4 ends on the last base; C at 0 reads CC.
    EXPECT_EQ(context.get_sequence_mask("CCGACG"), (std::vector<int>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(context.get_sequence_mask("CCGACGA"), (std::vector<int>{0, 1, 0, 0, 1, 0, 0}));
}

TEST(BaseModContext, SequenceMaskSkipsWindowsStartingBeforeTheSequence) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("GAXC:_:_:_"));
    // A at 1 would need the window to start at -1.
    EXPECT_EQ(context.get_sequence_mask("AACT"), (std::vector<int>{0, 0, 0, 0}));
    // The A at position 2 with offset 2 starts its window at 0; GAAC matches and ends at 3, before
    // the last base.
    EXPECT_EQ(context.get_sequence_mask("GAACT"), (std::vector<int>{0, 0, 1, 0, 0}));
}

TEST(BaseModContext, SequenceMaskRejectsNonBases) {
    const BaseModContext context;
    EXPECT_THROW(context.get_sequence_mask("ACNG"), std::out_of_range);
}

TEST(BaseModContext, UpdateMaskMarksBasesWithoutMotifAtThreshold) {
    const BaseModContext context;
    const std::string sequence = "CAC";
    const std::string alphabet = "ACZ";  // Z modifies C
    // position-major: per position A, C, Z
    const std::vector<unsigned char> probs{0, 255, 127, 255, 0, 255, 0, 255, 128};
    std::vector<int> mask(sequence.size(), 0);
    context.update_mask(mask, sequence, alphabet, view_of(probs), 128);
    EXPECT_EQ(mask, (std::vector<int>{0, 0, 1}));
}

TEST(BaseModContext, UpdateMaskLeavesBasesWithMotif) {
    BaseModContext context;
    ASSERT_TRUE(context.decode("_:XG:_:_"));
    const std::string sequence = "CGC";
    const std::string alphabet = "CZG";
    const std::vector<unsigned char> probs(9, 255);
    // This gives {1, 0, 0}: the last C cannot start a CG window because it is the last base.
    std::vector<int> mask = context.get_sequence_mask(sequence);
    context.update_mask(mask, sequence, alphabet, view_of(probs), 0);
    // The last C has every probability at 255 but is not in its context.
    EXPECT_EQ(mask, (std::vector<int>{1, 0, 0}));
}

TEST(BaseModContext, UpdateMaskNeedsCanonicalChannelFirst) {
    const BaseModContext context;
    const std::vector<unsigned char> probs(4, 0);
    std::vector<int> mask(2, 0);
    // The first channel, Z, is not a canonical base, so the call throws.
    EXPECT_THROW(context.update_mask(mask, "CC", "ZC", view_of(probs), 0), std::out_of_range);
}
