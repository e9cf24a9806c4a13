// The SAM/BAM record codec: packing of CIGAR, sequence and qualities, optional fields, and the
// written-back line.
#include "bam/aux_fields.h"
#include "bam/cigar_codec.h"
#include "bam/reference_names.h"
#include "bam/sam_record_codec.h"
#include "bam/sequence_codec.h"

#include <gtest/gtest.h>

#include "tests/support/comma_decimal_locale.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::bam::util {
namespace {

// A reference's id is its index here, so chr1 is 0 and chr2 is 1, and any id outside 0..1 names no
// reference.
const std::vector<RefSeq> REFS = {{"chr1", 1000}, {"chr2", 2000}};
// The mandatory fields as the codec writes them: TLEN is always 0.
const std::string MANDATORY = "r1\t0\tchr1\t1\t60\t4M\t=\t1\t0\tACGT\tIIII";

// ok holds the codec's return value; record and error hold whatever the codec wrote into them.
struct Parsed {
    bool ok;
    BamRecord record;
    std::string error;
};

Parsed parse(const std::string& line) {
    Parsed p;
    p.ok = parse_sam_line_to_bam_record(line, p.record, REFS, p.error);
    return p;
}

// The line written back from the parsed record.
std::string round_trip(const std::string& line) {
    // EXPECT rather than ASSERT, so after a failed parse or write the test still compares whatever
    // line the record holds.
    Parsed p = parse(line);
    EXPECT_TRUE(p.ok) << p.error;
    std::string error;
    EXPECT_TRUE(update_sam_line(REFS, p.record, error)) << error;
    return p.record.sam_line;
}

TEST(RecordCodec, MandatoryFields) {
    const std::string line = "r1\t0\tchr1\t1\t60\t4M\t=\t1\t150\tACGT\tIIII";
    const Parsed p = parse(line);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.record.read_name, "r1");
    EXPECT_EQ(p.record.ref_id, 0);
    // POS is 1-based in SAM and 0-based in the record, so "1" becomes 0; RNEXT "=" resolves to the
    // read's own reference, id 0.
    EXPECT_EQ(p.record.pos, 0);
    EXPECT_EQ(p.record.mapq, 60);
    EXPECT_EQ(p.record.next_ref_id, 0);
    EXPECT_EQ(p.record.next_pos, 0);
    EXPECT_EQ(p.record.tlen, 150);
    EXPECT_EQ(p.record.l_seq, 4);
    // Standard reg2bin over [0, 4): 0>>14 equals 3>>14, so the bin is ((1<<15)-1)/7 + 0 = 4681.
    EXPECT_EQ(p.record.bin, 4681);
    // Each 'I' is character 73, stored minus the SAM offset of 33, giving 40.
    EXPECT_EQ(p.record.qual, (std::vector<uint8_t>{40, 40, 40, 40}));
    // Parsing keeps the input text unchanged as sam_line.
    EXPECT_EQ(p.record.sam_line, line);
    // The template length read is written back as 0, as are those of a mate on another reference.
    EXPECT_EQ(round_trip(line), MANDATORY);
    // FLAG, MAPQ, the mate position and the "*" CIGAR, SEQ and QUAL come back as read; only TLEN
    // changes.
    EXPECT_EQ(round_trip("r2\t99\tchr1\t20\t3\t*\tchr2\t7\t-250\t*\t*"), "r2\t99\tchr1\t20\t3\t*\tchr2\t7\t0\t*\t*");
    // Spaces between the mandatory fields read the same.
    EXPECT_EQ(round_trip("r1 0 chr1 1 60 4M = 1 150 ACGT IIII"), MANDATORY);
}

TEST(RecordCodec, References) {
    // An RNAME absent from REFS is stored as no reference and written back as "*".
    EXPECT_EQ(round_trip("r\t4\tchrX\t0\t0\t*\tchr2\t5\t0\t*\t*"), "r\t4\t*\t0\t0\t*\tchr2\t5\t0\t*\t*");
    // A mate on the read's own reference is written as "=", even when the input named it.
    EXPECT_EQ(round_trip("r\t0\tchr2\t3\t0\t*\tchr2\t5\t0\t*\t*"), "r\t0\tchr2\t3\t0\t*\t=\t5\t0\t*\t*");
    EXPECT_EQ(internal::get_ref_index(REFS, "chr2"), 1);
    std::string name = "unchanged";
    // 2 is one past the last index and -2 is negative; both fail without touching name.
    EXPECT_FALSE(internal::get_ref_name(REFS, 2, name));
    EXPECT_FALSE(internal::get_ref_name(REFS, -2, name));
    EXPECT_EQ(name, "unchanged");
    // An id outside the list refuses the record and leaves both the line and the error text.
    struct BadIds {
        int32_t ref_id;
        int32_t next_ref_id;
    };
    // Each pair puts one id outside 0..1 while the other stays valid.
    for (const BadIds ids : {BadIds{5, 0}, BadIds{-2, 0}, BadIds{0, 2}}) {
        SCOPED_TRACE("ref_id " + std::to_string(ids.ref_id) + ", next_ref_id " + std::to_string(ids.next_ref_id));
        Parsed p = parse(MANDATORY);
        p.record.ref_id = ids.ref_id;
        p.record.next_ref_id = ids.next_ref_id;
        std::string error = "an earlier error";
        EXPECT_FALSE(update_sam_line(REFS, p.record, error));
        EXPECT_EQ(p.record.sam_line, MANDATORY);
        EXPECT_EQ(error, "an earlier error");
    }
}

TEST(RecordCodec, Cigar) {
    // An unmapped record with "*" CIGAR and position 0, so its 0-based pos is -1.
    const Parsed star = parse("r\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*");
    ASSERT_TRUE(star.ok);
    EXPECT_TRUE(star.record.cigar.empty());
    // With no operations the span is 1, not 0.
    EXPECT_EQ(star.record.ref_span, 1u);
    // reg2bin over [-1, 0): -1>>14 equals (0-1)>>14, both -1, so the bin is 4681 + (-1) = 4680.
    EXPECT_EQ(star.record.bin, 4680);
    const Parsed ops = parse("r\t0\tchr1\t1\t0\t10M2I5D3S\t*\t0\t0\t*\t*");
    ASSERT_TRUE(ops.ok);
    // Each op is length << 4 | code, using the BAM codes M=0, I=1, D=2, S=4.
    EXPECT_EQ(ops.record.cigar, (std::vector<uint32_t>{(10 << 4) | 0, (2 << 4) | 1, (5 << 4) | 2, (3 << 4) | 4}));
    EXPECT_EQ(ops.record.ref_span, 15u);
    struct Bad {
        const char* cigar;
        const char* error;
    };
    // 268435456 is 2^28, one past the 28 bits left beside the 4-bit op code; the 20-digit length
    // overflows; a trailing length with no op reports an empty op; the lone byte above 0x7F is
    // reported as the op.
    const Bad bad[] = {
            {"10Q", "Invalid cigar op detected: 'Q'"},
            {"10M5", "Invalid cigar op detected: ''"},
            {"M", "Invalid cigar op length detected: ''"},
            {"-5M", "Invalid cigar op length detected: '-5'"},
            {"268435456M", "Invalid cigar op length detected: '268435456'"},
            {"99999999999999999999M", "Invalid cigar op length detected: '99999999999999999999'"},
            {"3\xc3M", "Invalid cigar op detected: '\xc3'"},
    };
    for (const Bad& b : bad) {
        const Parsed p = parse(std::string("r\t0\tchr1\t1\t0\t") + b.cigar + "\t*\t0\t0\t*\t*");
        EXPECT_FALSE(p.ok) << b.cigar;
        EXPECT_EQ(p.error, b.error);
    }
}

TEST(RecordCodec, LongCigarGoesToTheCgField) {
    std::string cigar;
    // 40000 repeats give 80000 operations, more than the 16-bit BAM operation count can hold.
    for (int i = 0; i < 40000; ++i) cigar += "1M1I";
    const std::string seq(80000, 'A');
    const std::string line = "long\t0\tchr1\t1\t0\t" + cigar + "\t*\t0\t0\t" + seq + "\t*";
    const Parsed p = parse(line);
    ASSERT_TRUE(p.ok) << p.error;
    // The placeholder is 80000S (the read length as a soft clip, code 4) then 40000N (code 3), the
    // reference span, since only the 40000 M ops consume it.
    EXPECT_EQ(p.record.cigar, (std::vector<uint32_t>{(80000u << 4) | 4, (40000u << 4) | 3}));
    ASSERT_EQ(p.record.aux_data.size(), 1u);
    EXPECT_EQ(p.record.aux_data[0].tag, "CG");
    EXPECT_EQ(p.record.aux_data[0].type, 'B');
    // The full operation list moves into the CG array, one element per operation.
    EXPECT_EQ(boost::any_cast<const AuxNumericalArray&>(p.record.aux_data[0].value).count, 80000u);
    // Writing back restores the full CIGAR from CG and drops the tag, so the line equals the
    // input.
    EXPECT_EQ(round_trip(line), line);
}

// A long-form placeholder whose "CG" array has no elements writes "*" as its CIGAR (no
// operations), and the array, used up, is not written again.
TEST(RecordCodec, EmptyCgArrayGivesNoOperations) {
    // The optional field after CG is written back unchanged.
    EXPECT_EQ(round_trip("e\t0\tchr1\t1\t60\t4S\t*\t1\t0\tACGT\tIIII\tCG:B:I\tXA:A:q"),
              "e\t0\tchr1\t1\t60\t*\t*\t1\t0\tACGT\tIIII\tXA:A:q");
}

// SAM text is read and written the same whatever locale the calling program has set.
TEST(RecordCodec, FloatFieldsIgnoreTheGlobalLocale) {
    std::string text;
    std::string line;
    {
        // Both writes run inside this block while comma_decimal exists; the comparisons below run
        // after it is destroyed.
        const tavik::test::CommaDecimalLocale comma_decimal;
        if (!comma_decimal.active()) {
            GTEST_SKIP() << comma_decimal.unavailable_reason();
        }
        std::string error;
        // write_aux_field appends a tab and the field to text.
        ASSERT_TRUE(internal::write_aux_field(AuxData{"Xf", 'f', 1234.5f}, text, error)) << error;
        line = round_trip(MANDATORY + "\tXf:f:1234.5\tXb:B:f,0.25,-2.5");
    }
    EXPECT_EQ(text, "\tXf:f:1234.5");
    EXPECT_EQ(line, MANDATORY + "\tXf:f:1234.5\tXb:B:f,0.25,-2.5");
}

TEST(RecordCodec, SequenceAndQualities) {
    BamRecord record;
    std::string error;
    ASSERT_TRUE(internal::pack_seq_string("ACGTN", record, error));
    // 4-bit codes A=1, C=2, G=4, T=8, N=15, two per byte, high nibble first; the odd fifth base
    // leaves a zero low nibble: 0x12, 0x48, 0xF0.
    EXPECT_EQ(record.seq, (std::vector<uint8_t>{0x12, 0x48, 0xF0}));
    ASSERT_TRUE(internal::pack_seq_string("U=", record, error));
    // U takes T's code 8 and "=" is code 0, giving 0x80.
    EXPECT_EQ(record.seq, (std::vector<uint8_t>{0x80}));
    // Lowercase bases, unknown letters and bytes above 0x7F are all refused with the same message.
    for (const char* seq : {"acgt", "ACGTZ", "AC\xc3"}) {
        EXPECT_FALSE(internal::pack_seq_string(seq, record, error)) << seq;
        EXPECT_EQ(error, "Invalid sequence code detected");
    }
    const Parsed missing = parse("r\t4\t*\t0\t0\t*\t*\t0\t0\tACG\t*");
    ASSERT_TRUE(missing.ok);
    // A "*" QUAL stores 0xFF for each base of SEQ, and writing turns that back into "*".
    EXPECT_EQ(missing.record.qual, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(round_trip("r\t4\t*\t0\t0\t*\t*\t0\t0\tACG\t*"), "r\t4\t*\t0\t0\t*\t*\t0\t0\tACG\t*");
    // Every quality byte, 0x80 and above included, survives the trip.
    std::string qual;
    // Characters 33 to 255, one each, 223 in all, matched by an all-N SEQ of the same length.
    for (int c = 33; c < 256; ++c) qual += static_cast<char>(c);
    const std::string line = "q\t4\t*\t0\t0\t*\t*\t0\t0\t" + std::string(qual.size(), 'N') + "\t" + qual;
    EXPECT_EQ(round_trip(line), line);
}

TEST(RecordCodec, MalformedLines) {
    // Each line fails with the same generic message. For POS 2147483647 the 0-based start
    // 2147483646 plus the 4-base span passes the int32 maximum.
    const char* lines[] = {
            "r\t0\tchr1\t1\t60\t4M\t=\t1\t0\tACGT",           // no QUAL
            "r\t0\tchr1\t1\t60\t4M\t=\t1\t0\tACGT\tIII",      // QUAL shorter than SEQ
            "r\tx\tchr1\t1\t60\t4M\t=\t1\t0\tACGT\tIIII",     // FLAG not a number
            "r\t70000\tchr1\t1\t60\t4M\t=\t1\t0\tACGT\tIIII", // FLAG beyond 16 bits
            "r\t-1\tchr1\t1\t60\t4M\t=\t1\t0\tACGT\tIIII",
            "r\t0\tchr1\t1\t256\t4M\t=\t1\t0\tACGT\tIIII",    // MAPQ beyond 8 bits
            "r\t0\tchr1\t-1\t60\t4M\t=\t1\t0\tACGT\tIIII",
            "r\t0\tchr1\t2147483648\t60\t4M\t=\t1\t0\tACGT\tIIII",
            "r\t0\tchr1\t1\t60\t4M\t=\t1\t2147483648\tACGT\tIIII",
            "r\t0\tchr1\t2147483647\t60\t4M\t=\t1\t0\tACGT\tIIII",  // ends beyond int32
            "",
    };
    for (const char* line : lines) {
        const Parsed p = parse(line);
        EXPECT_FALSE(p.ok) << line;
        EXPECT_EQ(p.error, "Malformed SAM line detected") << line;
    }
}

TEST(RecordCodec, OptionalFields) {
    const std::string line = MANDATORY +
                             "\tXA:A:q\tXZ:Z:some text\tXH:H:1AE3\tNM:i:-2147483648\tXI:i:2147483647\tXF:f:0.5"
                             "\tXc:B:c,-128,127\tXC:B:C,0,255\tXs:B:s,-32768,32767\tXS:B:S,65535"
                             "\tXi:B:i,-2147483648,1\tXu:B:I,4294967295\tXf:B:f,1.5,-0.25\tXe:B:C";
    EXPECT_EQ(round_trip(line), line);
    // Trailing zeros are stripped but the decimal point is kept, so 1.0 becomes "1.".
    EXPECT_EQ(round_trip(MANDATORY + "\tXF:f:1.0"), MANDATORY + "\tXF:f:1.");
    EXPECT_EQ(internal::float_to_stripped_string(0.25F), "0.25");
    EXPECT_EQ(internal::float_to_stripped_string(10.0F), "10.");
    // BAM integer types are written as SAM type i.
    Parsed p = parse(MANDATORY);
    p.record.aux_data.push_back(AuxData{"Xa", 'c', int8_t{-5}});
    p.record.aux_data.push_back(AuxData{"Xb", 'S', uint16_t{65535}});
    p.record.aux_data.push_back(AuxData{"Xd", 'I', uint32_t{4000000000U}});
    std::string error;
    ASSERT_TRUE(update_sam_line(REFS, p.record, error)) << error;
    EXPECT_EQ(p.record.sam_line, MANDATORY + "\tXa:i:-5\tXb:i:65535\tXd:i:4000000000");
    // The value is never read: type 'q' is refused first, and update_sam_line reports it in error.
    p.record.aux_data.push_back(AuxData{"Xq", 'q', 1});
    EXPECT_FALSE(update_sam_line(REFS, p.record, error));
    EXPECT_EQ(error, "Invalid auxiliary data type encountered: q");
}

TEST(RecordCodec, BadOptionalFields) {
    struct Bad {
        std::string fields;
        std::string error;
    };
    const Bad bad[] = {
            {"\t", "Invalid aux data detected: "},
            {"\n", "Invalid aux data detected: \n"},
            {"\tNM:i", "Invalid aux data detected: NM:i"},
            {"\tNMxi:2", "Invalid aux data detected: NMxi:2"},
            {"\tXA:A:", "Invalid aux data detected: XA:A:"},
            {"\tXY:Q:2", "Invalid auxiliary data type) 'Q' found in alignment record"},
            {"\tXY:B:q,1", "Invalid auxiliary data type) 'q' found in alignment record"},
            {"\tNM:i:2147483648", "Aux value out of range: NM:i:2147483648"},
            {"\tXc:B:c,128", "Aux value out of range: Xc:B:c,128"},
            {"\tXC:B:C,-1", "Aux value out of range: XC:B:C,-1"},
            {"\tXu:B:I,4294967296", "Aux value out of range: Xu:B:I,4294967296"},
            {"\tXf:f:1e40", "Aux value out of range: Xf:f:1e40"},
    };
    for (const Bad& b : bad) {
        const Parsed p = parse(MANDATORY + b.fields);
        EXPECT_FALSE(p.ok) << b.fields;
        EXPECT_EQ(p.error, b.error);
    }
    // Non-numeric values throw std::invalid_argument instead of returning false with a message.
    EXPECT_THROW(parse(MANDATORY + "\tNM:i:x"), std::invalid_argument);
    EXPECT_THROW(parse(MANDATORY + "\tXc:B:c1,2"), std::invalid_argument);
    EXPECT_THROW(parse(MANDATORY + "\tXf:B:f,x"), std::invalid_argument);
}

TEST(RecordCodec, ArrayWithTooFewBytesThrowsOnWrite) {
    Parsed p = parse(MANDATORY);
    AuxNumericalArray array;
    array.type = 'i';
    array.count = 3;
    // Three int32 elements need 12 bytes but only 8 are given, and the write throws rather than
    // returning false.
    array.data.resize(8);
    p.record.aux_data.push_back(AuxData{"Xi", 'B', array});
    std::string error;
    EXPECT_THROW(update_sam_line(REFS, p.record, error), std::runtime_error);
}

}  // namespace
}  // namespace vorn::bam::util
