/*
 * Tests generate_modbase_string, which builds MM and ML tag text from a sequence, a modbase
 * alphabet, long modification names, an optional context and per-position channel probabilities.
 * It also tests get_modbase_channel_name, which maps a long name to its one-letter code.
 * Probabilities are laid out position-major, one byte per alphabet channel, and a modified channel
 * belongs to the canonical base before it in the alphabet. The expected strings show skip counts
 * between listed bases of that kind in MM, and the listed probabilities in ML.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "bam/bam_utils.h"

using vorn::data_wrappers::VecView;
namespace util = vorn::bam::util;

namespace {

VecView<unsigned char> view_of(const std::vector<unsigned char>& bytes) {
    VecView<unsigned char> view;
    view.view(bytes.data(), bytes.size(), 1);
    return view;
}

// CCGACG over alphabet A C Z G T; channel Z (index 2) holds 200, 10 and 130 at the C positions.
std::vector<unsigned char> ccgacg_probabilities() {
    // Index is position * 5 + channel. The Cs are at positions 0, 1 and 4.
    std::vector<unsigned char> probs(6 * 5, 0);
    probs[0 * 5 + 2] = 200;
    probs[1 * 5 + 2] = 10;
    probs[4 * 5 + 2] = 130;
    return probs;
}

struct ModbaseCase {
    const char* name;
    std::string context;
    uint8_t threshold;
    std::string expected;
};

// Lets gtest name a failing case by its name field.
void PrintTo(const ModbaseCase& c, std::ostream* os) { *os << c.name; }

class ModbaseStrings : public ::testing::TestWithParam<ModbaseCase> {};

}  // namespace

TEST_P(ModbaseStrings, CcgacgExample) {
    const ModbaseCase& c = GetParam();
    const std::vector<unsigned char> probs = ccgacg_probabilities();
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_modbase_string(out, "CCGACG", "ACZGT", "5mC", c.context,
                                              view_of(probs), c.threshold, error))
        << error;
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModbaseStrings,
    ::testing::Values(
        ModbaseCase{"NoContextThreshold128", "", 128, "MM:Z:C+m.,0,1;\tML:B:C,200,130"},
        ModbaseCase{"NoContextThreshold0", "", 0, "MM:Z:C+m.,0,0,0;\tML:B:C,200,10,130"},
        ModbaseCase{"NoContextThreshold255", "", 255, "MM:Z:C+m.;\tML:B:C"},
        ModbaseCase{"ThresholdIsInclusive", "", 130, "MM:Z:C+m.,0,1;\tML:B:C,200,130"},
        ModbaseCase{"CpgContextThreshold128", "_:XG:_:_", 128, "MM:Z:C+m?,1;\tML:B:C,10"},
        ModbaseCase{"CpgContextThreshold0", "_:XG:_:_", 0, "MM:Z:C+m?,1;\tML:B:C,10"}),
    [](const ::testing::TestParamInfo<ModbaseCase>& info) { return std::string(info.param.name); });

TEST(ModbaseTags, TwoChannelsOfOneBaseShareTheMask) {
    const std::string sequence = "CAC";
    const std::string alphabet = "ACYZGT";
    std::vector<unsigned char> probs(3 * 6, 0);
    probs[0 * 6 + 2] = 200;  // Y at the first C
    probs[2 * 6 + 3] = 150;  // Z at the second C
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_modbase_string(out, sequence, alphabet, "5mC 5hmC", view_of(probs),
                                              128, error));
    // Y and Z both belong to C. The first C passes through Y and the second through Z, so both are
    // listed for each channel; ML gives Y's values 200, 0, then Z's values 0, 150.
    EXPECT_EQ(out, "MM:Z:C+m.,0,0;C+h.,0,0;\tML:B:C,200,0,0,150");
}

TEST(ModbaseTags, OnlyCanonicalChannels) {
    const std::vector<unsigned char> probs(2 * 4, 255);
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_modbase_string(out, "AC", "ACGT", "", view_of(probs), 0, error));
    // With no modified channel, both tags keep only their headers.
    EXPECT_EQ(out, "MM:Z:\tML:B:C");
}

TEST(ModbaseTags, SurplusChannelsGetAnEmptyCode) {
    const std::vector<unsigned char> probs{0, 0, 0, 0, 0, 0};
    std::string out;
    std::string error;
    // Y follows A and takes "6mA"; Z follows C and has no name, so its code is empty. With
    // threshold 255 and all-zero probabilities, no position is listed.
    ASSERT_TRUE(util::generate_modbase_string(out, "A", "AYCZGT", "6mA", view_of(probs), 255, error));
    EXPECT_EQ(out, "MM:Z:A+a.;C+.;\tML:B:C");
}

TEST(ModbaseTags, SizeMismatchLeavesOutputUntouched) {
    const std::vector<unsigned char> probs(5, 0);
    std::string out = "before";
    std::string error;
    // Five bytes against two positions times five channels, so the sizes differ.
    EXPECT_FALSE(util::generate_modbase_string(out, "CC", "ACZGT", "5mC", view_of(probs), 0, error));
    EXPECT_EQ(out, "before");
    EXPECT_EQ(error,
              "Mismatch between modbase_probs size and sequence length * num channels in "
              "modbase_alphabet!");
}

TEST(ModbaseTags, UnknownLongNameFails) {
    const std::vector<unsigned char> probs(5, 0);
    std::string out;
    std::string error;
    // Only the spelling "5fc" is in the name table, so "5fC" is unknown.
    EXPECT_FALSE(util::generate_modbase_string(out, "C", "ACZGT", "5fC", view_of(probs), 0, error));
    EXPECT_EQ(error, "Unknown modified base abbreviation: 5fC");
}

TEST(ModbaseTags, BadContextThrows) {
    const std::vector<unsigned char> probs(5, 0);
    std::string out;
    std::string error;
    try {
        // A malformed context throws rather than returning false.
        util::generate_modbase_string(out, "C", "ACZGT", "5mC", "_:CG:_:_", view_of(probs), 0, error);
        FAIL() << "a context field without X must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid base modification context string.");
    }
}

TEST(ModbaseTags, NonBaseInSequenceThrows) {
    const std::vector<unsigned char> probs(2 * 5, 0);
    std::string out;
    std::string error;
    EXPECT_THROW(util::generate_modbase_string(out, "CN", "ACZGT", "5mC", view_of(probs), 0, error),
                 std::out_of_range);
}

TEST(ModbaseTags, StridedProbabilities) {
    // Every other byte belongs to the view.
    const std::vector<unsigned char> bytes{0, 9, 200, 9, 0, 9, 0, 9, 0, 9};
    VecView<unsigned char> view;
    // Five elements with stride 2 read 0, 200, 0, 0, 0, so Z (the second channel) holds 200 for
    // the single C.
    view.view(bytes.data(), 5, 2);
    std::string out;
    std::string error;
    ASSERT_TRUE(util::generate_modbase_string(out, "C", "CZAGT", "5mC", view, 100, error));
    EXPECT_EQ(out, "MM:Z:C+m.,0;\tML:B:C,200");
}

struct ChannelNameCase {
    std::string long_name;
    bool known;
    std::string code;
};

void PrintTo(const ChannelNameCase& c, std::ostream* os) { *os << c.long_name; }

class ChannelNames : public ::testing::TestWithParam<ChannelNameCase> {};

TEST_P(ChannelNames, Code) {
    const ChannelNameCase& c = GetParam();
    std::string code = "unchanged";
    std::string error;
    EXPECT_EQ(util::get_modbase_channel_name(code, c.long_name, error), c.known);
    if (c.known) {
        EXPECT_EQ(code, c.code);
    } else {
        EXPECT_EQ(code, "unchanged");
        EXPECT_EQ(error, "Unknown modified base abbreviation: " + c.long_name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelNames,
    ::testing::Values(ChannelNameCase{"6mA", true, "a"}, ChannelNameCase{"5mC", true, "m"},
                      ChannelNameCase{"5hmC", true, "h"}, ChannelNameCase{"5fc", true, "f"},
                      ChannelNameCase{"5caC", true, "c"}, ChannelNameCase{"8oxoG", true, "o"},
                      ChannelNameCase{"5hmU", true, "g"}, ChannelNameCase{"5fU", true, "e"},
                      ChannelNameCase{"5caU", true, "b"}, ChannelNameCase{"76792", true, "76792"},
                      ChannelNameCase{"", true, ""}, ChannelNameCase{"5fC", false, ""},
                      ChannelNameCase{"12a", false, ""}));
