// Tab-separated tables, k-mer model files and read-id lists.
#include "common/kmer_model.h"
#include "common/read_id_list.h"
#include "common/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/exception_matchers.h"
#include "tests/support/temp_folder.h"

namespace common {
namespace {

// Reads `text` through an in-memory stream into a fresh table, so the parsing tests need no files.
TextFile parse(const std::string& text) {
    TextFile table;
    std::stringstream input(text);
    table.read_input(input);
    return table;
}

// Returns the message of the std::runtime_error that parsing throws, or "no error" when `text`
// parses; other exception types reach the test.
std::string error_of(const std::string& text) {
    try {
        parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Tables are column-major: columns()[c][r] is column c of data row r, so the rows "1\t2" and "3\t"
// give {"1","3"} and {"2",""}, the trailing tab making an empty last cell.
TEST(TextFile, CommentsCarriageReturnsAndByteOrderMarksReadAsPlain) {
    const TextFile plain = parse("a\tb\n1\t2\n3\t\n");
    // The literal is split because a hex escape takes every following hex digit and "\xbfa" would
    // read as one escape; this second mark follows the comment lines, so it is stripped from the
    // header line, not only at the file start.
    const TextFile decorated = parse("\xef\xbb\xbf# comment\r\n# more\r\n\xef\xbb\xbf" "a\tb\r\n1\t2\r\n3\t\r\n");
    for (const TextFile* table : {&plain, &decorated}) {
        EXPECT_EQ(table->header_names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(table->columns(), (std::vector<std::vector<std::string>>{{"1", "3"}, {"2", ""}}));
        EXPECT_EQ(table->find_column("b"), 1);
        EXPECT_EQ(table->find_column("c"), -1);
    }
    // After the header a "#" line is data, and repeated names index their last column.
    const TextFile repeated = parse("x\tx\n#1\t2\n");
    EXPECT_EQ(repeated.find_column("x"), 1);
    EXPECT_EQ(repeated.columns()[0], (std::vector<std::string>{"#1"}));
    // Bytes >= 0x80 are cells like any other.
    EXPECT_EQ(parse("n\n\xff\x80\n").columns()[0][0], "\xff\x80");
}

TEST(TextFile, RowsOfTheWrongWidthNameTheirLine) {
    const std::string expected = "Error: Incomplete row in line 2: expecting 3 columns but got 2";
    EXPECT_EQ(error_of("a\tb\tc\n1\t2\n"), expected);
    EXPECT_EQ(error_of("# one\n# two\na\tb\tc\n1\t2\n"), expected);
    // A blank line between rows is a row of one empty cell, which a two-column table rejects.
    EXPECT_EQ(error_of("a\tb\n1\t2\n\n3\t4\n"), "Error: Incomplete row in line 3: expecting 2 columns but got 1");
    // In a one-column table a blank line is a row with an empty cell.
    EXPECT_EQ(parse("a\n1\n\n2\n").columns()[0], (std::vector<std::string>{"1", "", "2"}));
}

// With default 7: the empty cell takes the default, "abc" gives 0, "1.5x" keeps its leading 1.5,
// the leading blank is skipped and "-3e2" is -300; the 5 returned is the row count.
TEST(TextFile, ColumnConversion) {
    const TextFile table = parse("v\n\nabc\n1.5x\n 2.25\n-3e2\n");
    std::vector<float> values;
    EXPECT_EQ(table.LoadColumn(0, values, 7.0F), 5);
    EXPECT_EQ(values, (std::vector<float>{7.0F, 0.0F, 1.5F, 2.25F, -300.0F}));
    EXPECT_THROW(table.LoadColumn(-1, values, 0.0F), std::out_of_range);
    EXPECT_THROW(table.LoadColumn(1, values, 0.0F), std::out_of_range);
}

class Files : public ::testing::Test {
protected:
    // The ofstream is a temporary destroyed at the end of the statement, so the file is closed
    // before the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (folder.path() / name).string();
        std::ofstream(path) << text;
        return path;
    }
    tavik::test::TempFolder folder;
};

std::string model_text(int rows, const std::string& header, const std::string& row) {
    std::string text = "# model\n" + header + "\n";
    for (int i = 0; i < rows; ++i) {
        text += row + "\n";
    }
    return text;
}

// Columns are found by header name, "kmer" and "extra" are ignored, and 4^k rows return k: 64 give
// 3, 16384 give 7.
TEST_F(Files, ModelFileInAnyColumnOrder) {
    std::vector<float> level_mean, level_stdv, sd_mean, weight;
    const std::string header = "kmer\tsd_stdv\tlevel_stdv\tsd_mean\tlevel_mean\textra";
    const std::string path = write("m3.tsv", model_text(64, header, "AAA\t4\t1.5\t2\t90.5\tz"));
    EXPECT_EQ(load_model(path, level_mean, level_stdv, sd_mean, weight), 3);
    ASSERT_EQ(level_mean.size(), 64u);
    EXPECT_EQ(level_mean[0], 90.5F);
    EXPECT_EQ(level_stdv[63], 1.5F);
    EXPECT_EQ(sd_mean[10], 2.0F);
    EXPECT_EQ(weight[5], 0.5F);  // 2^3 / 4^2
    const std::string big = write("m7.tsv", model_text(16384, "level_mean\tlevel_stdv\tsd_mean\tsd_stdv", "1\t1\t1\t1"));
    EXPECT_EQ(load_model(big, level_mean, level_stdv, sd_mean, weight), 7);
}

TEST_F(Files, ModelFileErrors) {
    std::vector<float> level_mean, level_stdv, sd_mean, weight;
    // 65 is not a power of four, yet level_mean already holds all 65 values: the columns are
    // loaded before the length is checked.
    const std::string odd = write("m.tsv", model_text(65, "level_mean\tlevel_stdv\tsd_mean\tsd_stdv", "1\t1\t1\t1"));
    EXPECT_THAT([&] { load_model(odd, level_mean, level_stdv, sd_mean, weight); },
                tavik::test::throws_with_message<std::runtime_error>("Invalid model length."));
    EXPECT_EQ(level_mean.size(), 65u);

    const std::string lacking = write("l.tsv", model_text(64, "level_mean\tlevel_stdv\tsd_mean", "1\t1\t1"));
    EXPECT_THAT([&] { load_model(lacking, level_mean, level_stdv, sd_mean, weight); },
                tavik::test::throws_with_message<std::runtime_error>("Error: Missing column \"sd_stdv\" in model file \"" +
                                                                     lacking + "\""));

    const std::string missing = (folder.path() / "none.tsv").string();
    EXPECT_THAT([&] { load_model(missing, level_mean, level_stdv, sd_mean, weight); },
                tavik::test::throws_with_message<std::runtime_error>("Error: Failed to open file \"" + missing + "\""));
}

// " read-1 \r" is trimmed to a repeat of read-1, the blank line adds an empty id and the last line
// is kept byte for byte; a folder or an unreadable file gives an empty set.
TEST_F(Files, ReadIdLists) {
    const std::string path = write("ids.txt", "read-1\nread-2\n\n read-1 \r\n\xc3\xa9\n");
    EXPECT_EQ(getReadIdWhitelist(path), (std::unordered_set<std::string>{"read-1", "read-2", "", "\xc3\xa9"}));
    const std::string missing = (folder.path() / "none.txt").string();
    EXPECT_THAT([&] { getReadIdWhitelist(missing); },
                tavik::test::throws_with_message<std::runtime_error>("Could not load readIdWhitelist file: '" + missing +
                                                                     "'"));
    // A path that exists but gives no readable line.
    EXPECT_TRUE(getReadIdWhitelist(folder.path().string()).empty());
    // Root reads a file whatever its mode bits, so the unreadable case holds only for other users.
    if (geteuid() != 0) {
        const std::string locked = write("locked.txt", "read-1\n");
        chmod(locked.c_str(), 0);
        EXPECT_TRUE(getReadIdWhitelist(locked).empty());
    }
}

}  // namespace
}  // namespace common
