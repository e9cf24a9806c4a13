/*
 * Tests how ReadAlignmentHelper turns a read record into SAM records, each with its BED lines. A
 * read without alignments gives one unmapped record built from its name, sequence and qstring. An
 * aligned read gives one record per alignment row: the row's line comes from the newline-separated
 * alignment_sam_record text, and it takes as many lines from alignment_bed_lines as its bed_hits
 * count. Optional tags go only on the first record. Other groups check exception types and
 * messages for missing or wrongly typed data, the move-table stride limit with its logged warning,
 * and the refusal of values that would add columns or lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>

#include "interfaces/read_alignment_helper.h"
#include "sam_test_reads.h"
#include "tests/support/log_record_capture.h"

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using sam_test::AlignmentRow;
using Records = std::vector<ReadAlignmentHelper::AlignmentSamLine>;

namespace {

// Two 11-column alignment lines; the second carries flag 256 and is expected back unchanged, since
// only the first record gets tags.
const std::string kAlignedLine1 = "r1\t0\tchr1\t101\t60\t4M\t*\t0\t0\tACGT\tQQQQ";
const std::string kAlignedLine2 = "r1\t256\tchr2\t7\t0\t4M\t*\t0\t0\tACGT\tQQQQ";

// Threshold defaults to 0 and the move table to off; both are passed straight to the helper.
Records extract(const ReadHolder& read, uint8_t threshold = 0, bool moves = false) {
    return ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(read, threshold, moves);
}

// Splits on every separator and keeps empty parts: "a\t\tb" gives three parts, and a trailing
// separator gives a final empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The optional columns after the 11 mandatory ones.
std::vector<std::string> tags_of(const std::string& sam_line) {
    // Clamping the skip to the column count gives an empty list for a line of 11 columns or fewer
    // instead of starting past the end.
    const std::vector<std::string> columns = split(sam_line, '\t');
    return std::vector<std::string>(columns.begin() + std::min<size_t>(11, columns.size()),
                                    columns.end());
}

// Basic read "r1" with bases ACGT and quality QQQQ plus the given alignment rows; an empty text
// leaves its metadata key unset.
ReadHolder aligned_read(const std::vector<AlignmentRow>& rows, const std::string& sam_text,
                        const std::string& bed_text) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    sam_test::set_alignments(read, rows);
    if (!sam_text.empty()) {
        read.metadata.insert("alignment_sam_record", sam_text);
    }
    if (!bed_text.empty()) {
        read.metadata.insert("alignment_bed_lines", bed_text);
    }
    return read;
}

// A mapped row on chr1 at 101 whose bed_hits sets how many BED lines it takes.
AlignmentRow row_with_bed_hits(int32_t hits) {
    AlignmentRow row;
    row.genome = "chr1";
    row.genome_start = 101;
    row.bed_hits = hits;
    return row;
}

template <typename Exception>
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return std::string();
}

}  // namespace

// Unmapped record: flag 4, '*' for reference and CIGAR, zero positions, then dx:i:0 for a read
// that is not duplex.
TEST(SamLines, UnmappedRead) {
    const ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    const Records records = extract(read);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sam_line, "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tQQQQ\tdx:i:0");
    EXPECT_TRUE(records[0].bed_lines.empty());
}

// An empty sequence and qstring are each written as '*'.
TEST(SamLines, UnmappedReadWithoutBases) {
    const ReadHolder read = sam_test::basic_read("r1", "", "");
    EXPECT_EQ(extract(read).at(0).sam_line, "r1\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\tdx:i:0");
}

// With both strand names the record is named "a;b" and gets dx:i:1.
TEST(SamLines, DuplexReadIsNamedByBothStrands) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    read.metadata.insert("duplex_strand_1", std::string("a"));
    read.metadata.insert("duplex_strand_2", std::string("b"));
    EXPECT_EQ(extract(read).at(0).sam_line, "a;b\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tQQQQ\tdx:i:1");
}

// Both duplex keys must hold strings. Strand 1 alone fails on strand 2, and an int stored under
// strand 1 counts as a missing strand 1.
TEST(SamLines, DuplexReadNeedsBothStrandNames) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    read.metadata.insert("duplex_strand_1", std::string("a"));
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read); }),
              "Key 'duplex_strand_2' not found.");
    read.metadata.insert<int>("duplex_strand_1", 3);
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read); }),
              "Key 'duplex_strand_1' not found.");
}

// Row 1 has 2 hits and takes both BED lines; row 2 has 0 and takes none. Only the first record
// gets dx:i:0.
TEST(SamLines, AlignedRecordsWithBedLines) {
    const ReadHolder read = aligned_read({row_with_bed_hits(2), row_with_bed_hits(0)},
                                         kAlignedLine1 + "\n" + kAlignedLine2, "b1\nb2");
    const Records records = extract(read);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sam_line, kAlignedLine1 + "\tdx:i:0");
    EXPECT_EQ(records[0].bed_lines, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(records[1].sam_line, kAlignedLine2);
    EXPECT_TRUE(records[1].bed_lines.empty());
}

// A case: row hit counts, the joined BED text, and the BED lines each record must receive.
struct BedCase {
    const char* name;
    std::vector<int32_t> hits;
    std::string bed_text;
    std::vector<std::vector<std::string>> expected;
};

void PrintTo(const BedCase& c, std::ostream* os) { *os << c.name; }

class BedLines : public ::testing::TestWithParam<BedCase> {};

TEST_P(BedLines, EachAlignmentTakesItsOwnLines) {
    const BedCase& c = GetParam();
    std::vector<AlignmentRow> rows;
    std::string sam_text;
    for (const int32_t hits : c.hits) {
        rows.push_back(row_with_bed_hits(hits));
        sam_text += (sam_text.empty() ? "" : "\n") + kAlignedLine1;
    }
    // This entry point builds the alignment records only, and the expected sam_line is the bare
    // line with no tags.
    const Records records =
        ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(
            aligned_read(rows, sam_text, c.bed_text));
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sam_line, kAlignedLine1);
        EXPECT_EQ(records[i].bed_lines, c.expected[i]) << "record " << i;
    }
}

// Lines are handed out in order, each row taking at most what remains. A huge count just takes
// what is left, a negative count takes nothing, a trailing newline adds no line, and an inner
// empty line is a line.
INSTANTIATE_TEST_SUITE_P(
    Texts, BedLines,
    ::testing::Values(
        BedCase{"TwoAndNone", {2, 0}, "x\ny", {{"x", "y"}, {}}},
        BedCase{"CountBeyondTheTextGivesOnlyExistingLines", {1, 1}, "x", {{"x"}, {}}},
        BedCase{"HugeCountAllocatesNothing", {2147483647}, "x\ny", {{"x", "y"}}},
        BedCase{"NegativeCountTakesNothing", {-3, 1}, "x", {{}, {"x"}}},
        BedCase{"TrailingNewlineIsNoLine", {3}, "x\ny\n", {{"x", "y"}}},
        BedCase{"InnerEmptyLineIsALine", {3}, "x\n\ny", {{"x", "", "y"}}},
        BedCase{"NoBedText", {2, 1}, "", {{}, {}}}),
    [](const ::testing::TestParamInfo<BedCase>& info) { return std::string(info.param.name); });

// A newline is added only between non-empty pieces: "", "X", "", "Y\nZ", "" join to "X\nY\nZ".
// Rows with 0, 1, 0 and 2 hits then take nothing, X, nothing, and Y and Z.
TEST(BedText, EmptyTextsAddNoSeparator) {
    std::string joined;
    for (const std::string text : {"", "X", "", "Y\nZ", ""}) {
        ReadAlignmentHelper::append_bed_text(joined, text);
    }
    EXPECT_EQ(joined, "X\nY\nZ");
    // Rows of 0, 1, 0 and 2 hits get back exactly their own lines.
    std::vector<AlignmentRow> rows{row_with_bed_hits(0), row_with_bed_hits(1), row_with_bed_hits(0),
                                   row_with_bed_hits(2)};
    const std::string sam_text = kAlignedLine1 + "\n" + kAlignedLine2 + "\n" + kAlignedLine2 +
                                 "\n" + kAlignedLine2;
    const Records records = extract(aligned_read(rows, sam_text, joined));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[0].bed_lines.empty());
    EXPECT_EQ(records[1].bed_lines, std::vector<std::string>{"X"});
    EXPECT_TRUE(records[2].bed_lines.empty());
    EXPECT_EQ(records[3].bed_lines, (std::vector<std::string>{"Y", "Z"}));
}

// When the first alignment line is itself an unmapped line, the result is only that record with
// its tag and no BED lines; the later row is not used.
TEST(SamLines, UnmappedFirstAlignmentGivesTheUnmappedRecord) {
    const std::string unmapped = "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tQQQQ";
    const ReadHolder read = aligned_read({row_with_bed_hits(1), row_with_bed_hits(1)},
                                         unmapped + "\n" + kAlignedLine2, "b1\nb2");
    const Records records = extract(read);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sam_line, unmapped + "\tdx:i:0");
    EXPECT_TRUE(records[0].bed_lines.empty());
}

// An alignment table with no rows is handled like a read without alignments.
TEST(SamLines, AlignmentTableWithoutRowsIsUnmapped) {
    const ReadHolder read = aligned_read({}, "", "");
    const Records records = extract(read);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sam_line, "r1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tQQQQ\tdx:i:0");
}

// A line needs at least ten tabs, that is 11 columns; text after the last tab, such as " extra",
// is accepted. With nine tabs the message repeats the line after a newline.
TEST(SamLines, TenTabsAreEnoughNineAreNot) {
    const std::string ten_tabs = "r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT\tQQQQ extra";
    EXPECT_EQ(extract(aligned_read({row_with_bed_hits(0)}, ten_tabs, "")).size(), 1u);
    const std::string nine_tabs = "r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\tACGT";
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { extract(aligned_read({row_with_bed_hits(0)}, nine_tabs, "")); }),
              "Malformed alignment SAM line: \n" + nine_tabs);
}

// Without the alignment_sam_record key, the first row finds an empty line and reports it as
// malformed.
TEST(SamLines, MissingAlignmentTextIsMalformed) {
    EXPECT_EQ(message_of<std::runtime_error>(
                  [&] { extract(aligned_read({row_with_bed_hits(0)}, "", "")); }),
              "Malformed alignment SAM line: \n");
}

// With threshold 128 and the move table on, the first record's tags come in the order MM, ML, mv,
// mx, dx. mv begins with the stride 5 and then the move bytes. The second record is unchanged.
TEST(SamLines, TagsOnlyOnTheFirstRecordInOrder) {
    ReadHolder read = aligned_read({row_with_bed_hits(0), row_with_bed_hits(0)},
                                   kAlignedLine1 + "\n" + kAlignedLine2, "");
    read.metadata.insert("base_mod_alphabet", std::string("ACZGT"));
    read.metadata.insert("base_mod_long_names", std::string("5mC"));
    sam_test::set_bytes(read, dataset::base_mod_probs,
                        {0, 0, 0, 0, 0, 0, 255, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sam_test::set_bytes(read, dataset::movement, {1, 0, 1, 1, 0, 1});
    read.metadata.insert<unsigned long>("model_stride", 5);
    read.metadata.insert<unsigned int>("mux", 2);
    const Records records = extract(read, 128, true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(tags_of(records[0].sam_line),
              (std::vector<std::string>{"MM:Z:C+m.,0;", "ML:B:C,200", "mv:B:c,5,1,0,1,1,0,1",
                                        "mx:i:2", "dx:i:0"}));
    EXPECT_EQ(records[1].sam_line, kAlignedLine2);
}

// mv appears only when the move table is requested and the movement dataset is non-empty; a stride
// alone adds nothing.
TEST(SamLines, MoveTagOnlyWhenAskedAndPresent) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    read.metadata.insert<unsigned long>("model_stride", 5);
    EXPECT_EQ(tags_of(extract(read, 0, true).at(0).sam_line), std::vector<std::string>{"dx:i:0"});
    sam_test::set_bytes(read, dataset::movement, {1, 0, 2});
    EXPECT_EQ(tags_of(extract(read, 0, false).at(0).sam_line), std::vector<std::string>{"dx:i:0"});
    EXPECT_EQ(tags_of(extract(read, 0, true).at(0).sam_line),
              (std::vector<std::string>{"mv:B:c,5,1,0,2", "dx:i:0"}));
    sam_test::set_bytes(read, dataset::movement, {});
    EXPECT_EQ(tags_of(extract(read, 0, true).at(0).sam_line), std::vector<std::string>{"dx:i:0"});
}

// model_stride must be stored as unsigned long; an unsigned int under that key counts as missing.
TEST(SamLines, MoveTagNeedsTheStrideAsUnsigned64) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    sam_test::set_bytes(read, dataset::movement, {1});
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read, 0, true); }),
              "Key 'model_stride' not found.");
    read.metadata.insert<unsigned int>("model_stride", 5);
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read, 0, true); }),
              "Key 'model_stride' not found.");
}

// A stride the signed byte cannot hold only leaves the move tag out, with a warning naming the
// read; the record and its other tags are written.
class StrideLimit : public ::testing::TestWithParam<unsigned long> {};

// mx and dx are still appended, and exactly one warning is logged.
TEST_P(StrideLimit, StrideAboveASignedByteLeavesTheMoveTagOut) {
    ReadHolder read = aligned_read({row_with_bed_hits(0)}, kAlignedLine1, "");
    sam_test::set_bytes(read, dataset::movement, {1});
    read.metadata.insert<unsigned long>("model_stride", GetParam());
    read.metadata.insert<unsigned int>("mux", 2);
    // Collects log records while in scope so the warning can be read back through its Message
    // attribute.
    tavik::test::ScopedRecordCapture capture;
    const Records records = extract(read, 0, true);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sam_line, kAlignedLine1 + "\tmx:i:2\tdx:i:0");
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        messages.push_back(boost::log::extract<std::string>("Message", record).get());
    }
    EXPECT_THAT(messages, ::testing::ElementsAre("Read r1: model stride " + std::to_string(GetParam()) +
                                                 " does not fit the signed byte of the move-table "
                                                 "tag; the tag is left out."));
}

// 128 is the first value past a signed byte's maximum of 127; the others are larger.
INSTANTIATE_TEST_SUITE_P(Strides, StrideLimit, ::testing::Values(128ul, 130ul, 255ul, 300ul));

// 127 is the largest stride that fits and is written as the first mv value.
TEST(SamLines, LargestStrideIsWritten) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    sam_test::set_bytes(read, dataset::movement, {1});
    read.metadata.insert<unsigned long>("model_stride", 127);
    EXPECT_EQ(tags_of(extract(read, 0, true).at(0).sam_line).at(0), "mv:B:c,127,1");
}

struct FailureCase {
    const char* name;
    std::function<void(ReadHolder&)> change;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFailures : public ::testing::TestWithParam<FailureCase> {};

// Each case breaks one input of a basic read and expects a runtime_error with exactly this
// message.
TEST_P(RuntimeFailures, Message) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    GetParam().change(read);
    EXPECT_EQ(message_of<std::runtime_error>([&] { extract(read); }), GetParam().message);
}

// Missing datasets name the read; bytes viewed as text fail; a two-character qstring for four
// bases breaks the size rule. The modification cases use the five-channel alphabet ACZGT, so four
// bases need 4 × 5 = 20 probability bytes.
INSTANTIATE_TEST_SUITE_P(
    Reads, RuntimeFailures,
    ::testing::Values(
        FailureCase{"NoSequence", [](ReadHolder& r) { r.datasets.erase(dataset::sequence); },
                    "Read r1 does not contain a sequence! Cannot generate SAM line."},
        FailureCase{"NoQstring", [](ReadHolder& r) { r.datasets.erase(dataset::qstring); },
                    "Read r1 does not contain a qstring! Cannot generate SAM line."},
        FailureCase{"SequenceNotText",
                    [](ReadHolder& r) { sam_test::set_bytes(r, dataset::sequence, {65}); },
                    "Data does not view string data."},
        FailureCase{"QstringNotText",
                    [](ReadHolder& r) { sam_test::set_bytes(r, dataset::qstring, {65}); },
                    "Data does not view string data."},
        FailureCase{"QualityLength",
                    [](ReadHolder& r) { sam_test::set_text(r, dataset::qstring, "QQ"); },
                    "make_unmapped_sam_line failed: sequence and qscore do not match size!"},
        FailureCase{"EmptyName",
                    [](ReadHolder& r) { r.metadata.insert("strand_id", std::string()); },
                    "make_unmapped_sam_line failed: Empty read_name string provided!"},
        FailureCase{"ProbabilitiesNotBytes",
                    [](ReadHolder& r) {
                        std::vector<float> values{1.0f};
                        r.datasets.emplace(dataset::base_mod_probs,
                                           vorn::data_wrappers::DataView(values, true));
                    },
                    "Invalid array type requested."},
        FailureCase{"ProbabilitiesOfWrongSize",
                    [](ReadHolder& r) {
                        r.metadata.insert("base_mod_alphabet", std::string("ACZGT"));
                        r.metadata.insert("base_mod_long_names", std::string("5mC"));
                        // Three bytes where 20 are needed trigger the size mismatch.
                        sam_test::set_bytes(r, dataset::base_mod_probs, {1, 2, 3});
                    },
                    "generate_modbase_string failed: Mismatch between modbase_probs size and "
                    "sequence length * num channels in modbase_alphabet!"},
        FailureCase{"UnknownModification",
                    [](ReadHolder& r) {
                        r.metadata.insert("base_mod_alphabet", std::string("ACZGT"));
                        r.metadata.insert("base_mod_long_names", std::string("5fC"));
                        sam_test::set_bytes(r, dataset::base_mod_probs, std::vector<uint8_t>(20));
                    },
                    "generate_modbase_string failed: Unknown modified base abbreviation: 5fC"},
        FailureCase{"BadContext",
                    [](ReadHolder& r) {
                        r.metadata.insert("base_mod_alphabet", std::string("ACZGT"));
                        r.metadata.insert("base_mod_long_names", std::string("5mC"));
                        r.metadata.insert("base_mod_context", std::string("_:CG:_:_"));
                        sam_test::set_bytes(r, dataset::base_mod_probs, std::vector<uint8_t>(20));
                    },
                    "Invalid base modification context string."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A strand_id stored as an int is a missing key for the name lookup, not a runtime_error.
TEST(SamLines, MissingStrandIdIsAMissingKey) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    read.metadata.insert<int>("strand_id", 1);
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read); }), "Key 'strand_id' not found.");
}

// With the sequence gone, building the error message needs read_id, so removing it turns the error
// into a missing-key error.
TEST(SamLines, MissingReadIdInErrorIsAMissingKey) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    read.metadata.remove("read_id");
    read.datasets.erase(dataset::sequence);
    EXPECT_EQ(message_of<std::out_of_range>([&] { extract(read); }), "Key 'read_id' not found.");
}

// With modification data present, a base other than A, C, G or T raises out_of_range.
TEST(SamLines, BaseInSequenceOutsideACGTFailsWithModifications) {
    ReadHolder read = sam_test::basic_read("r1", "ACGN", "QQQQ");
    read.metadata.insert("base_mod_alphabet", std::string("ACZGT"));
    read.metadata.insert("base_mod_long_names", std::string("5mC"));
    sam_test::set_bytes(read, dataset::base_mod_probs, std::vector<uint8_t>(20));
    EXPECT_THROW(extract(read), std::out_of_range);
}

// Two extractions leave the metadata equal and all four datasets in place, so extraction does not
// add to the record.
TEST(SamLines, ReadIsNotChanged) {
    ReadHolder read = aligned_read({row_with_bed_hits(1)}, kAlignedLine1, "b1");
    read.metadata.insert<unsigned long>("model_stride", 5);
    sam_test::set_bytes(read, dataset::movement, {1, 1});
    const vorn::data_wrappers::Metadata before = read.metadata;
    extract(read, 0, true);
    extract(read, 0, true);
    EXPECT_TRUE(read.metadata == before);
    EXPECT_EQ(read.datasets.size(), 4u);
}

// Values from the read or the server that would add columns or records make the rendering fail.
struct MalformedCase {
    const char* name;
    std::function<void(ReadHolder&)> change;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class WellFormedSam : public ::testing::TestWithParam<MalformedCase> {};

// rfind at position 0 only matches a message that begins with "Read r1: ".
TEST_P(WellFormedSam, RefusedNamingTheRead) {
    ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    GetParam().change(read);
    const std::string message = message_of<std::runtime_error>([&] { extract(read); });
    EXPECT_EQ(message.rfind("Read r1: ", 0), 0u) << message;
}

// Tabs, newlines and carriage returns in the read name, start time, file name or scaling version
// are refused. An alignment line is refused with a trailing tab, an empty column, an inner
// carriage return, two carriage returns at its end, or too few lines for the rows.
INSTANTIATE_TEST_SUITE_P(
    Values, WellFormedSam,
    ::testing::Values(
        MalformedCase{"TabInReadName",
                      [](ReadHolder& r) { r.metadata.insert("strand_id", std::string("r\t1")); }},
        MalformedCase{"NewlineInReadName",
                      [](ReadHolder& r) { r.metadata.insert("strand_id", std::string("r\n1")); }},
        MalformedCase{"CarriageReturnInDuplexName",
                      [](ReadHolder& r) {
                          r.metadata.insert("duplex_strand_1", std::string("a"));
                          r.metadata.insert("duplex_strand_2", std::string("b\r"));
                      }},
        MalformedCase{"TabInStartTime",
                      [](ReadHolder& r) {
                          r.metadata.insert("time_stamp", std::string("2024-01-01\tT"));
                      }},
        MalformedCase{"NewlineInFileName",
                      [](ReadHolder& r) {
                          r.metadata.insert("filename", std::string("/data/a\nb.pod5"));
                      }},
        MalformedCase{"TabInScalingVersion",
                      [](ReadHolder& r) {
                          r.metadata.insert<float>("scaling_median", 1.0f);
                          r.metadata.insert<float>("scaling_med_abs_dev", 1.0f);
                          r.metadata.insert("scaling_version", std::string("v\t1"));
                      }},
        MalformedCase{"TrailingTabInAlignmentLine",
                      [](ReadHolder& r) {
                          sam_test::set_alignments(r, {row_with_bed_hits(0)});
                          r.metadata.insert("alignment_sam_record", kAlignedLine1 + "\t");
                      }},
        MalformedCase{"EmptyColumnInAlignmentLine",
                      [](ReadHolder& r) {
                          sam_test::set_alignments(r, {row_with_bed_hits(0)});
                          r.metadata.insert("alignment_sam_record",
                                            std::string("r1\t0\tchr1\t1\t60\t4M\t*\t0\t0\t\tACGT\tQQQQ"));
                      }},
        MalformedCase{"CarriageReturnInAlignmentLine",
                      [](ReadHolder& r) {
                          sam_test::set_alignments(r, {row_with_bed_hits(0)});
                          r.metadata.insert("alignment_sam_record",
                                            std::string("r1\t0\tchr1\t101\t60\t4M\t*\t0\t0\tAC\rGT\tQQQQ"));
                      }},
        MalformedCase{"TwoCarriageReturnsEndingAlignmentLine",
                      [](ReadHolder& r) {
                          sam_test::set_alignments(r, {row_with_bed_hits(0)});
                          r.metadata.insert("alignment_sam_record", kAlignedLine1 + "\r\r");
                      }},
        MalformedCase{"LaterAlignmentLineMissing",
                      [](ReadHolder& r) {
                          sam_test::set_alignments(r, {row_with_bed_hits(0), row_with_bed_hits(0)});
                          r.metadata.insert("alignment_sam_record", kAlignedLine1);
                      }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Servers that end their SAM lines with CRLF: one carriage return per line is not part of it.
TEST(SamLines, CrlfLineEndsAreAccepted) {
    // One carriage return before each newline is dropped, so the records match the plain lines and
    // the BED split is unaffected.
    const ReadHolder read = aligned_read({row_with_bed_hits(1), row_with_bed_hits(0)},
                                         kAlignedLine1 + "\r\n" + kAlignedLine2 + "\r\n", "b1");
    const Records records = extract(read);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sam_line, kAlignedLine1 + "\tdx:i:0");
    EXPECT_EQ(records[0].bed_lines, std::vector<std::string>{"b1"});
    EXPECT_EQ(records[1].sam_line, kAlignedLine2);
}

// For a read without an alignment table, the alignment-only entry point gives no records, where
// the full extractor gives the unmapped record.
TEST(SamLines, AlignmentRecordsWithoutTableAreNone) {
    const ReadHolder read = sam_test::basic_read("r1", "ACGT", "QQQQ");
    EXPECT_TRUE(ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(read).empty());
}
