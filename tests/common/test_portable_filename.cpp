// The portable file-name check of trace-file ids: a table of accepted and refused texts, and
// agreement with the file-system library's portable-name check of the file name the id is put
// into ("A" + id + "a.txt"), which it replaces because that check reads static objects of its
// library that the process's exit destroys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/portable_filename.h"

namespace {

struct PartCase {
    std::string name;  // the row's name in the test's name
    std::string text;
    bool accepted;
};

void PrintTo(const PartCase& row, std::ostream* out) { *out << ::testing::PrintToString(row.text); }

/// How the replaced check judged an id.
bool portable_as_file_name(const std::string& id) { return boost::filesystem::portable_name("A" + id + "a.txt"); }

const std::vector<PartCase>& rows() {
    static const std::vector<PartCase> table{
            {"empty", "", true},
            {"letters_and_digits", "client1", true},
            {"every_kind", "Az09._-", true},
            {"whole_upper_case", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
            {"whole_lower_case", "abcdefghijklmnopqrstuvwxyz", true},
            {"all_digits", "0123456789", true},
            {"dot", ".", true},
            {"two_dots", "..", true},
            {"hyphen", "-", true},
            {"underscore", "_", true},
            {"leading_hyphen", "-x", true},
            {"leading_dot", ".x", true},
            {"trailing_dot", "x.", true},
            {"long", std::string(1000, 'x'), true},
            {"long_with_every_kind", std::string(300, 'a') + "Z9._-" + std::string(300, '0'), true},
            {"blank", " ", false},
            {"inner_blank", "a b", false},
            {"leading_blank", " a", false},
            {"trailing_blank", "a ", false},
            {"tab", "a\tb", false},
            {"line_end", "a\n", false},
            {"slash", "/", false},
            {"folder", "x/y", false},
            {"backslash", "x\\y", false},
            {"colon", "a:b", false},
            {"star", "a*", false},
            {"question_mark", "a?", false},
            {"quote", "\"a\"", false},
            {"angle_brackets", "<a>", false},
            {"bar", "a|b", false},
            {"plus", "a+b", false},
            {"tilde", "~a", false},
            {"comma", "a,b", false},
            {"at_sign", "a@b", false},
            {"percent", "a%", false},
            {"null_byte", std::string("a\0b", 3), false},
            {"delete_character", "a\x7f", false},
            {"latin_letter_in_utf8", "na\xc3\xafve", false},
            {"greek_letter_in_utf8", "\xce\xa9", false},
            {"high_byte", "\xff", false},
            {"long_with_one_blank_at_the_end", std::string(1000, 'x') + " ", false},
            {"long_with_one_slash_inside", std::string(500, 'x') + "/" + std::string(500, 'x'), false},
    };
    return table;
}

class PortableFilenamePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(PortableFilenamePart, IsAcceptedOnlyWhenMadeOfPortableCharacters) {
    EXPECT_EQ(common::is_portable_filename_part(GetParam().text), GetParam().accepted);
}

TEST_P(PortableFilenamePart, IsJudgedAsTheReplacedCheckJudgedItsFileName) {
    EXPECT_EQ(common::is_portable_filename_part(GetParam().text), portable_as_file_name(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, PortableFilenamePart, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<PartCase>& info) { return info.param.name; });

// Every id of one or two bytes, whatever the bytes: 65 characters are portable, so 65 ids of one
// byte and 65 * 65 of two are accepted, just those the replaced check accepted.
TEST(PortableFilenamePart, EveryShortIdIsJudgedAsTheReplacedCheckJudgedItsFileName) {
    int accepted[3] = {0, 0, 0};
    std::vector<std::string> disagreements;
    const auto judge = [&](const std::string& id) {
        const bool ours = common::is_portable_filename_part(id);
        accepted[id.size()] += ours ? 1 : 0;
        if (ours != portable_as_file_name(id)) {
            disagreements.push_back(::testing::PrintToString(id));
        }
    };
    for (int first = 0; first < 256; ++first) {
        const std::string one(1, static_cast<char>(first));
        judge(one);
        for (int second = 0; second < 256; ++second) {
            judge(one + static_cast<char>(second));
        }
    }
    EXPECT_EQ(accepted[1], 65);
    EXPECT_EQ(accepted[2], 65 * 65);
    EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " ids judged otherwise, the first "
                                       << disagreements.front();
}

}  // namespace
