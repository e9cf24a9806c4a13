// Bins, virtual offsets and the listing of BAI index files built byte by byte.
#include "bam/bai_index_dump.h"
#include "bam/bam_bins.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


namespace vorn::bam::util {
namespace {

using internal::reg_to_bin;
using internal::reg_to_bins;

// The end is exclusive. Ends 1 and 16384 both stay in the first 16384-base window, so the bin is
// 4681; end 16385 reaches the second window, so the region moves up one level to 585. At the leaf
// level the bin is 4681 + (beg >> 14), so beg 16384 gives 4682 and beg -1 gives 4680. A span of 1
// << 29 covers everything and gives bin 0.
TEST(Bins, RegionToBin) {
    EXPECT_EQ(reg_to_bin(0, 1), 4681);
    EXPECT_EQ(reg_to_bin(0, 16384), 4681);
    EXPECT_EQ(reg_to_bin(0, 16385), 585);
    EXPECT_EQ(reg_to_bin(-1, 0), 4680);
    EXPECT_EQ(reg_to_bin(16384, 16385), 4682);
    EXPECT_EQ(reg_to_bin(0, 1 << 29), 0);
    EXPECT_EQ(reg_to_bin(0, INT32_MIN), 0);  // no overflow in end - 1
}

// reg_to_bins appends and keeps the existing 7. It adds one bin per level, from 0 down to the
// leaf, and a range crossing 16384 lists both leaf bins 4681 and 4682.
TEST(Bins, RegionToBins) {
    std::vector<uint16_t> bins = {7};
    reg_to_bins(0, 1, bins);
    EXPECT_EQ(bins, (std::vector<uint16_t>{7, 0, 1, 9, 73, 585, 4681}));
    bins.clear();
    reg_to_bins(16000, 16500, bins);
    EXPECT_EQ(bins, (std::vector<uint16_t>{0, 1, 9, 73, 585, 4681, 4682}));
}

// The low 16 bits are the offset inside a block and the rest is the block: 65536 + 2 splits into
// block 1 and offset 2.
TEST(Bins, VirtualOffset) {
    uint64_t block = 0;
    uint16_t inside = 0;
    internal::unpack_virtual_offset(65536 + 2, block, inside);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(inside, 2u);
}

// Little-endian index bytes.
struct Bytes {
    std::string data;
    Bytes& raw(const std::string& text) { data += text; return *this; }
    template <typename T>
    Bytes& le(T value) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            data += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
        }
        return *this;
    }
};

// The 4-byte magic followed by the reference count.
Bytes header(int32_t n_ref) { return Bytes().raw(std::string("BAI\1", 4)).le<int32_t>(n_ref); }

class IndexDump : public ::testing::Test {
protected:
    // Dumps the bytes; returns the result and leaves the output and error in the members.
    bool dump(const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is read, and trunc replaces the bytes of any earlier call.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        error.clear();
        ::testing::internal::CaptureStdout();
        const bool ok = print_index_from_file(path, error);
        output = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The process id keeps test processes that run in parallel from sharing a file.
    const std::string path = ::testing::TempDir() + "tavik_index_" + std::to_string(getpid()) + ".bai";
    std::string output;
    std::string error;
};

// One reference: bin 4681 with one chunk, the pseudo-bin, two linear intervals.
Bytes one_reference() {
    // A chunk value (100 << 16) | 5 is file offset 100, block offset 5. The pseudo-bin's two
    // chunks are the unmapped begin and end followed by the mapped and unmapped counts 4 and 1, so
    // the listing counts only one real chunk.
    return header(1)
            .le<int32_t>(2)
            .le<uint32_t>(4681).le<int32_t>(1).le<uint64_t>((uint64_t{100} << 16) | 5).le<uint64_t>(uint64_t{200} << 16)
            .le<uint32_t>(37450).le<int32_t>(2)
            .le<uint64_t>((uint64_t{100} << 16) | 5).le<uint64_t>(uint64_t{300} << 16).le<uint64_t>(4).le<uint64_t>(1)
            .le<int32_t>(2).le<uint64_t>((uint64_t{100} << 16) | 5).le<uint64_t>(uint64_t{150} << 16);
}

const char* const ONE_REFERENCE_TEXT =
        "n_ref is 1\n"
        "\n"
        "Ref 0 has 2 bins\n"
        "Ref 0 bin 4681 has 1 chunks\n"
        "Start is file offset 100 block offset 5\n"
        "End is file offset 200 block offset 0\n"
        "Ref 0 bin 37450 has 2 chunks\n"
        "Magic bin says placed unmapped begin 100,5 end 300,0, num mapped 4, unmapped 1\n"
        "Ref 0 has 1 total real chunks\n"
        "Ref 0 has 2 linear intervals\n"
        "Linear file offset 100 block offset 5 (0 - 16383)\n"
        "Linear file offset 150 block offset 0 (16384 - 32767)\n";

TEST_F(IndexDump, WholeIndex) {
    Bytes bytes = one_reference();
    EXPECT_TRUE(dump(bytes.data)) << error;
    EXPECT_EQ(output, ONE_REFERENCE_TEXT);
    // The optional no-coordinate count 3 is appended, then one stray byte that is reported but
    // still leaves the result true.
    bytes.le<uint64_t>(3);
    EXPECT_TRUE(dump(bytes.data)) << error;
    EXPECT_EQ(output, std::string(ONE_REFERENCE_TEXT) + "Got n_no_coor 3\n");
    bytes.raw("z");
    EXPECT_TRUE(dump(bytes.data)) << error;
    EXPECT_EQ(output, std::string(ONE_REFERENCE_TEXT) + "Got n_no_coor 3\nError: more bytes available in the index file!\n");
}

TEST_F(IndexDump, NoReferences) {
    EXPECT_TRUE(dump(header(0).data));
    EXPECT_EQ(output, "n_ref is 0\n");
    EXPECT_TRUE(dump(header(0).le<uint64_t>(12).data));
    EXPECT_EQ(output, "n_ref is 0\nGot n_no_coor 12\n");
}

TEST_F(IndexDump, BadHeaderAndMissingFile) {
    EXPECT_FALSE(dump(std::string("BAM\1", 4) + std::string(4, '\0')));
    EXPECT_EQ(output, "");
    EXPECT_EQ(error, "Encountered malformed BAI header in file " + path);
    EXPECT_FALSE(dump("BA"));
    EXPECT_EQ(error, "Encountered malformed BAI header in file " + path);
    // Once the file is gone, opening fails with its own message.
    std::remove(path.c_str());
    std::string missing_error;
    EXPECT_FALSE(print_index_from_file(path, missing_error));
    EXPECT_EQ(missing_error, "Cannot open index file " + path);
}

TEST_F(IndexDump, PseudoBinWithThreeEntries) {
    const Bytes bytes = header(1).le<int32_t>(1).le<uint32_t>(37450).le<int32_t>(3);
    // Forty-eight zero bytes supply all three 16-byte entries, so the failure comes from the entry
    // count and not from truncation.
    EXPECT_FALSE(dump(bytes.data + std::string(48, '\0')));
    EXPECT_EQ(output, "n_ref is 1\n\nRef 0 has 1 bins\nRef 0 bin 37450 has 3 chunks\n");
    EXPECT_EQ(error, "Encountered malformed magic bin in index file " + path);
}

TEST_F(IndexDump, EveryTruncationIsReported) {
    const std::string whole = one_reference().le<uint64_t>(3).data;
    const std::size_t without_count = whole.size() - 8;  // n_no_coor is optional
    // Every prefix from the magic and n_ref (8 bytes) up to the whole file is tried; only the one
    // ending just before n_no_coor succeeds.
    for (std::size_t size = 8; size < whole.size(); ++size) {
        const bool ok = dump(whole.substr(0, size));
        EXPECT_EQ(ok, size == without_count) << size;
        if (!ok) {
            EXPECT_EQ(error.rfind("Index file " + path + " ends before its ", 0), 0u) << error;
        }
    }
}

// Counts of 0x7fffffff with no data behind them end in a truncation error naming the item being
// read.
TEST_F(IndexDump, HugeCountsStopAtTheEndOfTheFile) {
    EXPECT_FALSE(dump(header(0x7fffffff).data));
    EXPECT_EQ(error, "Index file " + path + " ends before its bin count");
    EXPECT_FALSE(dump(header(1).le<int32_t>(0x7fffffff).le<uint32_t>(1).le<int32_t>(0x7fffffff).data));
    EXPECT_EQ(error, "Index file " + path + " ends before its chunk");
}

}  // namespace
}  // namespace vorn::bam::util
