/*
 * Checks the optional SAM tags written for an unmapped read from its metadata. Each case fills the
 * metadata of the same basic read through a callback, renders the read to a SAM line and compares
 * everything past the eleven mandatory columns with the expected tag text. The first suite covers
 * rounding, integer types, file-name trimming, seconds derived from samples and rate, the scaling
 * tags and the tag order. The second stores a known key with a wrong value type and expects the
 * same out_of_range a missing key gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "interfaces/read_alignment_helper.h"
#include "sam_test_reads.h"

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;

namespace {

// The read tags of an unmapped read: everything after its 11 mandatory columns.
std::string read_tags(const ReadHolder& read) {
    // Only the first returned entry is used; .at(0) throws std::out_of_range if the call returns
    // no lines.
    const std::string line =
        ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(read, 0, false).at(0).sam_line;
    size_t position = 0;
    // Each find lands on the next tab and the +1 steps past it, so after eleven rounds position is
    // the first character of the first optional tag.
    for (int column = 0; column < 11; ++column) {
        position = line.find('\t', position) + 1;
    }
    return line.substr(position);
}

// One rendering case: name labels the test and its failure output, fill edits the read's metadata
// before rendering, and expected is the whole tab-joined tag text.
struct TagCase {
    const char* name;
    std::function<void(vorn::data_wrappers::Metadata&)> fill;
    std::string expected;
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of raw bytes.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class ReadTags : public ::testing::TestWithParam<TagCase> {};

}  // namespace

TEST_P(ReadTags, Text) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    GetParam().fill(read.metadata);
    EXPECT_EQ(read_tags(read), GetParam().expected);
}

// dx:i:0 is written even for empty metadata and comes last in every case. qs rounds half away from
// zero (12.5 to 13) and keeps the sign of a value that rounds to zero (-0.4 to -0). A filename
// that is empty or not a string is left out.
INSTANTIATE_TEST_SUITE_P(
    Metadata, ReadTags,
    ::testing::Values(
        TagCase{"OnlyDuplexFlag", [](auto&) {}, "dx:i:0"},
        TagCase{"QscoreHalfRoundsAway", [](auto& m) { m.template insert<float>("mean_qscore", 12.5f); },
                "qs:i:13\tdx:i:0"},
        TagCase{"QscoreSmallNegativeIsMinusZero",
                [](auto& m) { m.template insert<float>("mean_qscore", -0.4f); }, "qs:i:-0\tdx:i:0"},
        TagCase{"QscoreRoundsDown", [](auto& m) { m.template insert<float>("mean_qscore", 9.49f); },
                "qs:i:9\tdx:i:0"},
        TagCase{"Integers",
                [](auto& m) {
                    // channel -1 keeps its sign, and read_number 4294967295, the largest unsigned
                    // int, is printed in full.
                    m.template insert<unsigned int>("mux", 3);
                    m.template insert<int>("channel", -1);
                    m.template insert<unsigned int>("read_number", 4294967295u);
                    m.template insert<unsigned long>("trimmed_samples", 12);
                },
                "mx:i:3\tch:i:-1\trn:i:4294967295\tts:i:12\tdx:i:0"},
        TagCase{"StartTime", [](auto& m) { m.insert("time_stamp", std::string("2024-01-02T03:04:05Z")); },
                "st:Z:2024-01-02T03:04:05Z\tdx:i:0"},
        TagCase{"FileNameIsLastComponent",
                [](auto& m) { m.insert("filename", std::string("/data/run 1/batch_0.pod5")); },
                "f5:Z:batch_0.pod5\tdx:i:0"},
        TagCase{"EmptyFileNameIsLeftOut", [](auto& m) { m.insert("filename", std::string()); },
                "dx:i:0"},
        TagCase{"MistypedFileNameIsLeftOut", [](auto& m) { m.template insert<int>("filename", 1); },
                "dx:i:0"},
        TagCase{"SamplesAndSeconds",
                [](auto& m) {
                    // du is duration divided by sampling rate: 12000 / 5000 = 2.4, while ns
                    // repeats the sample count.
                    m.template insert<unsigned long>("duration", 12000);
                    m.template insert<float>("sampling_rate", 5000.0f);
                },
                "ns:i:12000\tdu:f:2.4\tdx:i:0"},
        TagCase{"SecondsUseSixSignificantDigits",
                [](auto& m) {
                    // 10 / 3 = 3.3333… is printed with six significant digits as 3.33333.
                    m.template insert<unsigned long>("duration", 10);
                    m.template insert<float>("sampling_rate", 3.0f);
                },
                "ns:i:10\tdu:f:3.33333\tdx:i:0"},
        TagCase{"Scaling",
                [](auto& m) {
                    // 1500000 comes out as 1.5e+06, so large floats switch to exponent form.
                    m.template insert<float>("scaling_median", 85.25f);
                    m.template insert<float>("scaling_med_abs_dev", 1500000.0f);
                    m.insert("scaling_version", std::string("v2"));
                },
                "sm:f:85.25\tsd:f:1.5e+06\tsv:Z:v2\tdx:i:0"},
        TagCase{"ScalingVersionDefault",
                [](auto& m) {
                    // A scaling_version stored as int is not read as text, and sv falls back to
                    // med_mad.
                    m.template insert<float>("scaling_median", 0.25f);
                    m.template insert<float>("scaling_med_abs_dev", 12.5f);
                    m.template insert<int>("scaling_version", 2);
                },
                "sm:f:0.25\tsd:f:12.5\tsv:Z:med_mad\tdx:i:0"},
        TagCase{"ScalingNeedsBoth", [](auto& m) { m.template insert<float>("scaling_median", 1.0f); },
                "dx:i:0"},
        TagCase{"EveryTagInOrder",
                [](auto& m) {
                    // Keys are inserted in roughly reverse order, yet the tags come out in a fixed
                    // order. The two duplex strand keys turn dx to 1, du is 8000 / 4000 = 2, and
                    // whole floats print without a decimal point.
                    m.insert("duplex_strand_1", std::string("a"));
                    m.insert("duplex_strand_2", std::string("b"));
                    m.template insert<float>("sampling_rate", 4000.0f);
                    m.template insert<float>("scaling_med_abs_dev", 2.0f);
                    m.template insert<float>("scaling_median", 1.0f);
                    m.template insert<unsigned long>("trimmed_samples", 7);
                    m.template insert<unsigned long>("duration", 8000);
                    m.insert("filename", std::string("f.fast5"));
                    m.insert("time_stamp", std::string("t"));
                    m.template insert<unsigned int>("read_number", 9);
                    m.template insert<int>("channel", 8);
                    m.template insert<unsigned int>("mux", 1);
                    m.template insert<float>("mean_qscore", 20.0f);
                },
                "qs:i:20\tmx:i:1\tch:i:8\trn:i:9\tst:Z:t\tf5:Z:f.fast5\tns:i:8000\tts:i:7\t"
                "sm:f:1\tsd:f:2\tsv:Z:med_mad\tdu:f:2\tdx:i:1"}),
    [](const ::testing::TestParamInfo<TagCase>& info) { return std::string(info.param.name); });

// key is both the test label and the name expected in the error. fill may add a correctly typed
// partner key so that rendering reaches the mistyped value.
struct MistypedCase {
    const char* key;
    std::function<void(vorn::data_wrappers::Metadata&)> fill;
};

void PrintTo(const MistypedCase& c, std::ostream* os) { *os << c.key; }

class MistypedReadTags : public ::testing::TestWithParam<MistypedCase> {};

// A key stored with a type other than the one the writer reads is reported like a missing key,
// unlike filename, which the first suite shows is simply left out.
TEST_P(MistypedReadTags, AreMissingKeys) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    GetParam().fill(read.metadata);
    try {
        read_tags(read);
        FAIL() << "a mistyped value must not be written";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Key '") + GetParam().key + "' not found.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MistypedReadTags,
    ::testing::Values(
        MistypedCase{"mean_qscore", [](auto& m) { m.template insert<double>("mean_qscore", 1.0); }},
        MistypedCase{"mux", [](auto& m) { m.template insert<int>("mux", 1); }},
        MistypedCase{"channel", [](auto& m) { m.template insert<unsigned int>("channel", 1); }},
        MistypedCase{"read_number", [](auto& m) { m.template insert<unsigned long>("read_number", 1); }},
        MistypedCase{"time_stamp", [](auto& m) { m.template insert<long>("time_stamp", 1); }},
        MistypedCase{"duration", [](auto& m) { m.template insert<unsigned int>("duration", 1); }},
        MistypedCase{"trimmed_samples", [](auto& m) { m.template insert<long>("trimmed_samples", 1); }},
        MistypedCase{"scaling_median",
                     [](auto& m) {
                         // The float deviation completes the scaling pair, so the double median is
                         // the value that fails.
                         m.template insert<double>("scaling_median", 1.0);
                         m.template insert<float>("scaling_med_abs_dev", 1.0f);
                     }},
        MistypedCase{"sampling_rate",
                     [](auto& m) {
                         // duration has its expected type, so the failure comes from the double
                         // sampling_rate.
                         m.template insert<unsigned long>("duration", 1);
                         m.template insert<double>("sampling_rate", 1.0);
                     }}),
    [](const ::testing::TestParamInfo<MistypedCase>& info) { return std::string(info.param.key); });
