/*
 * Table-driven checks of the common text, path, time and process-name helpers. Each table's case
 * struct has a PrintTo overload so failures show quoted strings rather than raw bytes. The path
 * fixture changes the working directory and restores it when each test ends. The name checks and
 * the time checks behave differently: because the application name is process-wide and set only
 * once, those checks run inside death-test child processes, while the time conversions are checked
 * from several threads at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/logging/logger_options.h"
#include "common/utils.h"
#include "tests/support/temp_folder.h"
#include "tests/support/death_test_style.h"

namespace {

namespace fs = boost::filesystem;

// --- Text helpers ---

struct TextCase {
    std::string input;
    std::string expected;
};
// gtest finds this overload by argument-dependent lookup and uses it in place of a byte dump when
// it names a case.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.input) << " -> " << ::testing::PrintToString(c.expected);
}

class Trim : public ::testing::TestWithParam<TextCase> {};
// Whitespace is removed everywhere, not only at the ends: " a b\tc\n" gives "abc". A non-ASCII
// byte is kept.
TEST_P(Trim, RemovesEveryWhitespaceCharacter) { EXPECT_EQ(GetParam().expected, common::trim(GetParam().input)); }
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TextCase{" a b\tc\n", "abc"}, TextCase{"", ""}, TextCase{" \r\n\v\f", ""},
                                           TextCase{"abc", "abc"}, TextCase{"\xE9 x", "\xE9x"}));

class CleanString : public ::testing::TestWithParam<TextCase> {};
TEST_P(CleanString, DropsOneCarriageReturnAndAByteOrderMark) {
    // The byte order mark is removed only as a whole three-byte prefix, and only one trailing
    // carriage return goes: "a\r\r" gives "a\r", a two-byte partial prefix stays, and a mark after
    // other text stays.
    EXPECT_EQ(GetParam().expected, common::clean_string(GetParam().input));
}
INSTANTIATE_TEST_SUITE_P(Table, CleanString,
                         ::testing::Values(TextCase{"\xEF\xBB\xBFword\r", "word"}, TextCase{"a\r\r", "a\r"},
                                           TextCase{"\xEF\xBB\xBF", ""}, TextCase{"\xEF\xBB", "\xEF\xBB"},
                                           TextCase{"\xEF\xBB\r", "\xEF\xBB"}, TextCase{"", ""}, TextCase{"\r", ""},
                                           TextCase{"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"}, TextCase{"plain", "plain"}));

struct TruncCase {
    std::string input;
    int max_length;
    std::string expected;
};
void PrintTo(const TruncCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.input) << " at " << c.max_length << " -> " << ::testing::PrintToString(c.expected);
}
class TruncLongStr : public ::testing::TestWithParam<TruncCase> {};
TEST_P(TruncLongStr, CutsWithAnEllipsis) {
    EXPECT_EQ(GetParam().expected, common::trunc_long_str(GetParam().input, GetParam().max_length));
}
// The result never exceeds max_length when the limit is at least 3: "abcdefghij" at 8 keeps 5
// letters plus "...". At 3 only "..." is left, and smaller limits keep the whole string and add
// "..." ("abcdef" at 2, "abc" at -1).
INSTANTIATE_TEST_SUITE_P(Table, TruncLongStr,
                         ::testing::Values(TruncCase{"abcdefghij", 8, "abcde..."}, TruncCase{"abcdefgh", 8, "abcdefgh"},
                                           TruncCase{"abcdef", 2, "abcdef..."}, TruncCase{"abcd", 3, "..."},
                                           TruncCase{"abc", -1, "abc..."}, TruncCase{"", 0, ""},
                                           TruncCase{"ab", 100, "ab"}));

struct FloatCase {
    float value;
    int precision;
    std::string expected;
};
void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.value << " with " << c.precision << " digits -> " << ::testing::PrintToString(c.expected);
}
class EncodeFloat : public ::testing::TestWithParam<FloatCase> {};
TEST_P(EncodeFloat, TrimsTrailingZeros) {
    EXPECT_EQ(GetParam().expected, common::encode_float(GetParam().value, GetParam().precision));
}
// At least one digit stays after the point unless precision is 0 ("2."). -0.04 at one digit gives
// "0.0" with no sign. Ten digits of 0.1F show the float's stored value, 0.1000000015.
INSTANTIATE_TEST_SUITE_P(Table, EncodeFloat,
                         ::testing::Values(FloatCase{100.0F, 2, "100.0"}, FloatCase{1.5F, 3, "1.5"},
                                           FloatCase{-0.04F, 1, "0.0"}, FloatCase{2.0F, 0, "2."},
                                           FloatCase{0.1F, 10, "0.1000000015"}, FloatCase{-2.5F, 4, "-2.5"},
                                           FloatCase{0.0F, 3, "0.0"}, FloatCase{10.0F, 1, "10.0"}));

class ShortenClassname : public ::testing::TestWithParam<TextCase> {};
TEST_P(ShortenClassname, MakesTypeNamesShort) {
    EXPECT_EQ(GetParam().expected, common::shortenClassname(GetParam().input));
}
// "std::" and the default allocator of a plain vector are dropped, basic_string becomes string,
// and spaces before closing brackets go. For a vector of strings, though, the allocator argument
// is kept, written without spaces.
INSTANTIATE_TEST_SUITE_P(
        Table, ShortenClassname,
        ::testing::Values(TextCase{"std::vector<int, std::allocator<int> >", "vector<int>"},
                          TextCase{"unsigned int", "unsigned int"}, TextCase{"signed char", "signed char"},
                          TextCase{"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                                   "__cxx11::string"},
                          TextCase{"std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, "
                                   "std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, "
                                   "std::char_traits<char>, std::allocator<char> > > >",
                                   "vector<__cxx11::string,allocator<__cxx11::string>>"},
                          TextCase{"class ns::Subclassed", "ns::Subed"},  // "class" goes wherever it stands
                          TextCase{"struct a::b", "a::b"}, TextCase{"", ""}));

// An empty type in the anonymous namespace, so its demangled name shows how that namespace is
// printed.
struct Sample {};

TEST(Demangle, GivesShortReadableNames) {
    EXPECT_EQ("vector<int>", common::demangle(typeid(std::vector<int>).name()));
    // Spaces are removed, so the anonymous namespace comes out as "(anonymousnamespace)", as the
    // unmangled text on the next lines also shows.
    EXPECT_EQ("(anonymousnamespace)::Sample", common::demangle(typeid(Sample).name()));
    EXPECT_EQ("unsigned int", common::demangle(typeid(unsigned int).name()));
    EXPECT_EQ("notmangledatall_", common::demangle("not mangled at all_"));  // shortened all the same
    // A null name pointer is refused with std::logic_error rather than returning an empty string.
    EXPECT_THROW(common::demangle(nullptr), std::logic_error);
}

TEST(Demangle, StandardStringIsString) {
    // The C++11 string ABI puts its inline namespace in the name.
    EXPECT_THAT(common::demangle(typeid(std::string).name()), ::testing::EndsWith("string"));
    EXPECT_THAT(common::demangle(typeid(std::string).name()), ::testing::Not(::testing::HasSubstr("basic_")));
}

// --- printf helper around its buffer size ---

class SprintfLength : public ::testing::TestWithParam<std::size_t> {};
TEST_P(SprintfLength, ReturnsTheWholeOutput) {
    // The lengths cluster on both sides of 1024 and include 4096, so outputs that fit and outputs
    // that need more room are both checked. The %d case adds two characters past the string.
    const std::string text(GetParam(), 'x');
    EXPECT_EQ(text, common::Sprintf("%s", text.c_str()));
    const auto with_number = common::Sprintf("%s%d", text.c_str(), 42);
    EXPECT_EQ(text + "42", with_number);
}
INSTANTIATE_TEST_SUITE_P(Table, SprintfLength, ::testing::Values(0U, 1U, 1021U, 1022U, 1023U, 1024U, 1025U, 4096U));

TEST(Sprintf, FormatsArguments) {
    EXPECT_EQ("7-ab-2.50", common::Sprintf("%d-%s-%.2f", 7, "ab", 2.5));
}

// --- Paths ---

class PathHelpers : public ::testing::Test {
protected:
    // The working directory is saved here and restored in the destructor, because several tests
    // change it. That restore runs before the members are destroyed, so the directory leaves temp
    // before temp is removed.
    PathHelpers() : m_old(fs::current_path()) {}
    ~PathHelpers() override { fs::current_path(m_old); }

    tavik::test::TempFolder temp;

private:
    fs::path m_old;
};

TEST_F(PathHelpers, CanonicalPathOfEmptyAndAbsolutePaths) {
    // Empty input stays empty, and an absolute path comes back unchanged, even though it does not
    // exist and contains "..".
    EXPECT_EQ("", common::make_canonical_path(""));
    EXPECT_EQ("/no/such/folder/../x", common::make_canonical_path("/no/such/folder/../x"));
}

TEST_F(PathHelpers, CanonicalPathResolvesLinksAndDots) {
    // Resolving the temp folder first lets the expected strings match, even if the folder's own
    // path runs through a link.
    const auto real = fs::canonical(temp.path());
    fs::create_directories(real / "data" / "sub");
    std::ofstream(( real / "data" / "ref.fa").string()) << ">r\nACGT\n";
    fs::create_symlink(real / "data", real / "link");
    fs::current_path(real);
    EXPECT_EQ((real / "data" / "ref.fa").string(), common::make_canonical_path("link/ref.fa"));
    EXPECT_EQ((real / "data" / "ref.fa").string(), common::make_canonical_path("./data/sub/../ref.fa"));
    // A path that is itself the link resolves to the folder the link points at.
    EXPECT_EQ((real / "data").string(), common::make_canonical_path("link"));
}

TEST_F(PathHelpers, CanonicalPathOfAMissingFileThrows) {
    fs::current_path(temp.path());
    try {
        common::make_canonical_path("missing.bed");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Error while converting relative path missing.bed to file: "));
        // The fixed prefix must be followed by more text, so the message carries a reason after
        // the file name.
        EXPECT_GT(std::string(e.what()).size(), std::string("Error while converting relative path missing.bed to file: ").size());
    }
}

struct RelativeCase {
    std::string path;
    std::string base;
    std::string expected;
};
void PrintTo(const RelativeCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.path) << " from " << ::testing::PrintToString(c.base) << " -> "
        << ::testing::PrintToString(c.expected);
}
class RelativePath : public ::testing::TestWithParam<RelativeCase> {};
TEST_P(RelativePath, LeadsFromBaseToPath) {
    EXPECT_EQ(GetParam().expected, common::relativePath(GetParam().path, GetParam().base));
}
// A relative path is treated as its own branch: "x/y" from "/a" climbs two levels. A trailing
// separator on the path gives "b/." from "/a".
INSTANTIATE_TEST_SUITE_P(Table, RelativePath,
                         ::testing::Values(RelativeCase{"/a/b/c", "/a/d/", "../b/c"}, RelativeCase{"/a/b", "/a/b", ""},
                                           RelativeCase{"/a", "/a/b/c", "../.."}, RelativeCase{"x/y", "/a", "../../x/y"},
                                           RelativeCase{"/a/b", "/a//", "b"}, RelativeCase{"/a/b", "/", "/a/b"},  // a base of separators only is empty
                                           
                                           RelativeCase{"/a/b", "///", "/a/b"}, RelativeCase{"/a/b/", "/a", "b/."}));

TEST(ExecutablePath, IsThisTestProgram) {
    const auto path = common::executable_path();
    EXPECT_TRUE(path.is_absolute());
    // The result must equal the resolved /proc/self/exe and be this test binary.
    EXPECT_EQ(fs::canonical("/proc/self/exe"), path);
    EXPECT_EQ("common_test_helpers", path.filename().string());
}

// --- Times ---

TEST(TimeConversion, UtcAndLocalOfTheEpoch) {
    const std::time_t epoch = 0;
    const auto utc = common::gmtimeThreadsafe(&epoch);
    // tm_year counts years from 1900 and tm_mday counts from 1, so the epoch gives 70 and 1.
    EXPECT_EQ(70, utc.tm_year);
    EXPECT_EQ(0, utc.tm_mon);
    EXPECT_EQ(1, utc.tm_mday);
    EXPECT_EQ(0, utc.tm_hour);
    std::tm expected{};
    // The local expectation comes from localtime_r itself, because the hour depends on the
    // machine's time zone.
    localtime_r(&epoch, &expected);
    const auto local = common::localtimeThreadsafe(&epoch);
    EXPECT_EQ(expected.tm_hour, local.tm_hour);
    EXPECT_EQ(expected.tm_mday, local.tm_mday);
}

TEST(TimeConversion, ConcurrentConversionsKeepTheirOwnResults) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread's times start 400 days after the previous thread's. A shared result
                // buffer would let one thread's fields appear in another's, which the comparison
                // with gmtime_r would catch.
                const std::time_t when = static_cast<std::time_t>(t) * 86400 * 400 + i;
                std::tm expected{};
                gmtime_r(&when, &expected);
                const auto got = common::gmtimeThreadsafe(&when);
                if (got.tm_year != expected.tm_year || got.tm_yday != expected.tm_yday || got.tm_sec != expected.tm_sec) {
                    mismatches.fetch_add(1);
                }
                (void)common::localtimeThreadsafe(&when);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, mismatches.load());
}

TEST(TimeConversion, CurrentDateTimeHasMilliseconds) {
    const auto text = common::currentDateTime();
    // "YYYY-MM-DD HH:MM:SS.mmm" is 10 + 1 + 8 + 1 + 3 = 23 characters.
    EXPECT_EQ(23U, text.size()) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"))) << text;
}

// --- Application name ---

TEST(AppName, FirstNameStaysAndADifferentOneIsAContractViolation) {
    tavik::test::use_fresh_process_death_tests();
    EXPECT_EXIT(
            {
                const bool ok = common::app_name("probe") == "probe" && common::app_name(nullptr) == "probe" &&
                                common::app_name("probe") == "probe" && &common::app_name() == &common::app_name();
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    // A second, different name ends the process with a contract violation that quotes the file, a
    // line number and the failed condition.
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                common::app_name("first");
                common::app_name("second");
            },
            "Contract violation\\. \ncommon/utils:[1-9][0-9]* \"!name \\|\\| process_name == name\"");
}

TEST(AppName, WithoutANameItIsTheProcessName) {
    tavik::test::use_fresh_process_death_tests();
    // Never given a name in this child, so the name must be the test binary's.
    EXPECT_EXIT(std::exit(common::app_name() == "common_test_helpers" ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
