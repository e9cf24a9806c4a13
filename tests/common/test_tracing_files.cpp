// Trace files written by a separate process configured through QEL_BASECALL_TRACE_CONFIG,
// QEL_BASECALL_TRACE_FOLDER and the set-up builder.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

constexpr const char CONFIG_VARIABLE[] = "QEL_BASECALL_TRACE_CONFIG";
constexpr const char FOLDER_VARIABLE[] = "QEL_BASECALL_TRACE_FOLDER";
constexpr std::uint64_t MAX_TRACE_FILE_SIZE = 7340032;
const std::string LINE_LAYOUT =
        R"([0-9]+\.[0-9]{3}ms  thread:[0-9]+ tracing_helper::Line::line \[TRACE\]  [0-9]+ x*)";
const std::string TIME = R"([0-9]{4}-[0-9]{2}-[0-9]{2}_T[0-9]{2}-[0-9]{2}-[0-9]{2})";

struct Environment {
    std::optional<std::string> config;
    std::optional<std::string> folder;
};

// Runs the helper `program` with `arguments` and the tracing variables of `environment`
// (the others inherited); returns its exit status, or -1 when it did not exit normally.
int run_helper(const std::vector<std::string>& arguments,
               const Environment& environment,
               const std::string& program = TRACING_HELPER_PATH) {
    tavik::test::ProcessOptions options;
    options.environment = tavik::test::environment_with(
            {{CONFIG_VARIABLE, environment.config}, {FOLDER_VARIABLE, environment.folder}});
    return tavik::test::run_program(program, arguments, options).exit_status;
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

class TraceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik_trace_files_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_folder = m_root / "traces";
        fs::create_directory(m_folder);
        m_domains = write_file("domains.txt", "tracing_helper::Line trace_file\ntracing_helper::Slow custom\n");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::string write_file(const std::string& name, const std::string& content) {
        const auto path = m_root / name;
        std::ofstream(path) << content;
        return path.string();
    }

    Environment traced_to_folder() const { return {m_domains, m_folder.string()}; }

    // File names in `folder`, sorted.
    static std::vector<std::string> file_names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The number a helper line carries.
    static long line_number(const std::string& line) {
        const std::string tag = "::line [TRACE]  ";
        return std::stol(line.substr(line.find(tag) + tag.size()));
    }

    // Checks that `lines` are the helper's lines first..first+count-1, in order.
    static void expect_helper_lines(const std::vector<std::string>& lines, long first, long count) {
        ASSERT_EQ(static_cast<long>(lines.size()), count);
        for (long i = 0; i < count; ++i) {
            ASSERT_THAT(lines[i], MatchesRegex(LINE_LAYOUT)) << "line " << i;
            ASSERT_EQ(line_number(lines[i]), first + i);
        }
    }

    // What the trace files of a helper that forked `children` children hold, each writing
    // `lines` lines (the parent from 0, child k from k times that), its files named from
    // `prefix` on.
    struct ForkedFiles {
        std::size_t files = 0;
        bool each_complete = true;               // exactly its lines, in order: a file of its own
        bool parent_named_without_id = false;    // <prefix><time>_0.trace
        std::set<std::string> child_process_ids;  // of the files named <prefix><pid>_<time>_0.trace
    };
    ForkedFiles forked_files(long lines, int children, const std::string& prefix) const {
        const std::regex parent_name(prefix + TIME + "_0\\.trace");
        const std::regex child_name(prefix + "([0-9]+)_" + TIME + "_0\\.trace");
        ForkedFiles files;
        for (const auto& name : file_names(m_folder)) {
            ++files.files;
            const auto content = read_lines(m_folder / name);
            const bool complete = static_cast<long>(content.size()) == lines &&
                                  std::regex_match(content.front(), std::regex(LINE_LAYOUT)) &&
                                  line_number(content.back()) == line_number(content.front()) + lines - 1;
            files.each_complete = files.each_complete && complete;
            const long first = content.empty() ? -1 : line_number(content.front());
            std::smatch id;
            if (first == 0) {
                files.parent_named_without_id = std::regex_match(name, parent_name);
            } else if (first % lines == 0 && first / lines <= children && std::regex_match(name, id, child_name)) {
                files.child_process_ids.insert(id[1]);
            }
        }
        return files;
    }

    fs::path m_root;
    fs::path m_folder;
    std::string m_domains;
};

// How the helper ends, right after posting its last line, with all of them still queued behind a
// slow first line. quick_exit runs the handlers registered for it only, none of atexit's: it once
// left the lines still queued unwritten.
struct EndCase {
    const char* name;
    std::vector<std::string> arguments;  // after those of every case
};

void PrintTo(const EndCase& end_case, std::ostream* out) { *out << end_case.name; }

class TraceFilesAtEnd : public TraceFiles, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TraceFilesAtEnd, EveryLinePostedBeforeExitIsWrittenInOrderUnderItsName) {
    constexpr long LINES = 5000;
    std::vector<std::string> arguments{std::to_string(LINES), "10", "--slow-first", "200", "--id", "client1", "--init"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ASSERT_EQ(run_helper(arguments, traced_to_folder()), 0);
    const auto names = file_names(m_folder);
    ASSERT_THAT(names, ElementsAre(MatchesRegex("tracing_helper_client1_" + TIME + "_0\\.trace")));
    expect_helper_lines(read_lines(m_folder / names[0]), 0, LINES);
}

INSTANTIATE_TEST_SUITE_P(Ends, TraceFilesAtEnd,
                         ::testing::Values(EndCase{"return_from_main", {}}, EndCase{"exit", {"--end", "exit"}},
                                           EndCase{"quick_exit", {"--end", "quick_exit"}}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A helper that forks: after its own lines (while its tracing worker still writes), or before it
// traced anything, so that each child makes a writer of its own, named, like the parent's,
// within the same second. Without the process id in their names, the children shared one file.
// Forked while the parent's worker opens its first file, they once waited for ever on the time
// lock it held: each must end with its lines written, also when each ends by quick_exit right
// after its last line (a child's wait is for its own writer's worker, the only one it has).
struct ForkCase {
    const char* name;
    std::vector<std::string> arguments;  // after <lines> <text size>
    std::string prefix;                  // of the files' names
    bool forks_amid_threads;
};

void PrintTo(const ForkCase& fork_case, std::ostream* out) { *out << fork_case.name; }

class ForkedTraceFiles : public TraceFiles, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkedTraceFiles, EachProcessWritesAFileOfItsOwnNamedWithItsProcessId) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (GetParam().forks_amid_threads) {
        GTEST_SKIP() << "the sanitizer runtimes cannot follow a fork amid threads: a fork while the tracing worker "
                        "allocates leaves the instrumented allocator's lock taken in the child (whose own tracing "
                        "worker then waits for ever), the leak checker counts the parent's queued lines left in "
                        "the child, and ThreadSanitizer stops at threads the child starts";
    }
#endif
    constexpr long LINES = 200;
    constexpr int CHILDREN = 6;
    std::vector<std::string> arguments{std::to_string(LINES), "10"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    arguments.push_back(std::to_string(CHILDREN));
    ASSERT_EQ(run_helper(arguments, traced_to_folder()), 0);
    const auto files = forked_files(LINES, CHILDREN, GetParam().prefix);
    EXPECT_TRUE(files.each_complete);
    EXPECT_EQ(files.files, static_cast<std::size_t>(CHILDREN + 1));
    EXPECT_TRUE(files.parent_named_without_id);
    EXPECT_EQ(files.child_process_ids.size(), static_cast<std::size_t>(CHILDREN));
}

INSTANTIATE_TEST_SUITE_P(
        Forks, ForkedTraceFiles,
        ::testing::Values(ForkCase{"after_tracing", {"--id", "forked", "--init", "--fork"}, "tracing_helper_forked_", true},
                          ForkCase{"before_tracing", {"--fork-first"}, "tracing_helper_", false},
                          ForkCase{"after_tracing_quick_exit",
                                   {"--end", "quick_exit", "--id", "forked", "--init", "--fork"},
                                   "tracing_helper_forked_",
                                   true},
                          ForkCase{"before_tracing_quick_exit", {"--end", "quick_exit", "--fork-first"},
                                   "tracing_helper_", false}),
        [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });

TEST_F(TraceFiles, WithoutIdTheNameHasNone) {
    ASSERT_EQ(run_helper({"3", "0"}, traced_to_folder()), 0);
    const auto names = file_names(m_folder);
    ASSERT_THAT(names, ElementsAre(MatchesRegex("tracing_helper_" + TIME + "_0\\.trace")));
    expect_helper_lines(read_lines(m_folder / names[0]), 0, 3);
}

TEST_F(TraceFiles, RollsOverToTheNextIndexPastSevenMebibytes) {
    constexpr long LINES = 8000;  // about 8.3 MB of lines of about 1080 bytes
    ASSERT_EQ(run_helper({std::to_string(LINES), "1000", "--id", "roll", "--init"}, traced_to_folder()), 0);
    const auto names = file_names(m_folder);
    ASSERT_THAT(names, ElementsAre(MatchesRegex("tracing_helper_roll_" + TIME + "_0\\.trace"),
                                   MatchesRegex("tracing_helper_roll_" + TIME + "_1\\.trace")));
    // Both files share one prefix; only the index differs.
    EXPECT_EQ(names[0].substr(0, names[0].size() - 8), names[1].substr(0, names[1].size() - 8));

    const auto first = read_lines(m_folder / names[0]);
    const auto second = read_lines(m_folder / names[1]);
    const auto first_size = fs::file_size(m_folder / names[0]);
    // The size is tested before each line: the first file passes the limit by at most
    // one line, and only the line that passed it.
    EXPECT_GE(first_size, MAX_TRACE_FILE_SIZE);
    EXPECT_LT(first_size - first.back().size() - 1, MAX_TRACE_FILE_SIZE);
    expect_helper_lines(first, 0, static_cast<long>(first.size()));
    expect_helper_lines(second, static_cast<long>(first.size()), LINES - static_cast<long>(first.size()));
}

TEST_F(TraceFiles, UnwritableFolderLosesTheLinesWithoutCrashing) {
    const auto not_a_folder = write_file("plain_file", "content");
    ASSERT_EQ(run_helper({"100", "10"}, {m_domains, not_a_folder + "/sub"}), 0);
    EXPECT_THAT(file_names(m_folder), IsEmpty());
    EXPECT_EQ(read_lines(not_a_folder), std::vector<std::string>{"content"});
}

TEST_F(TraceFiles, NoFolderAnywhereWritesNoFile) {
    ASSERT_EQ(run_helper({"10", "0", "--init"}, {m_domains, std::nullopt}), 0);
    EXPECT_THAT(file_names(m_folder), IsEmpty());
}

TEST_F(TraceFiles, BuilderFolderServesWhenTheEnvironmentNamesNone) {
    // A trailing separator gives no doubled one.
    ASSERT_EQ(run_helper({"2", "0", "--folder", m_folder.string() + "/", "--id", "b", "--init"}, {m_domains, {}}), 0);
    const auto names = file_names(m_folder);
    ASSERT_THAT(names, ElementsAre(MatchesRegex("tracing_helper_b_" + TIME + "_0\\.trace")));
    expect_helper_lines(read_lines(m_folder / names[0]), 0, 2);
}

TEST_F(TraceFiles, EnvironmentFolderBeatsBuilderFolder) {
    const auto builder_folder = m_root / "builder";
    fs::create_directory(builder_folder);
    ASSERT_EQ(run_helper({"2", "0", "--folder", builder_folder.string(), "--init"}, traced_to_folder()), 0);
    EXPECT_THAT(file_names(m_folder), SizeIs(1));
    EXPECT_THAT(file_names(builder_folder), IsEmpty());
}

TEST_F(TraceFiles, LinesBeforeTheBuilderGivesAFolderAreLost) {
    ASSERT_EQ(run_helper({"2", "0", "--folder", m_folder.string()}, {m_domains, {}}), 0);
    EXPECT_THAT(file_names(m_folder), IsEmpty());
}

TEST_F(TraceFiles, BuilderDomainsFileServesWhenTheEnvironmentGivesNoRules) {
    ASSERT_EQ(run_helper({"2", "0", "--domains", m_domains, "--init"}, {std::nullopt, m_folder.string()}), 0);
    EXPECT_THAT(file_names(m_folder), SizeIs(1));
}

TEST_F(TraceFiles, EnvironmentRulesBeatTheBuilderDomainsFile) {
    const auto other = write_file("other.txt", "someone::Else trace_file\n");
    ASSERT_EQ(run_helper({"2", "0", "--domains", m_domains, "--init"}, {other, m_folder.string()}), 0);
    EXPECT_THAT(file_names(m_folder), IsEmpty());
}

TEST_F(TraceFiles, UnreadableBuilderDomainsFileIsReportedAndTracingGoesOn) {
    ASSERT_EQ(run_helper({"2", "0", "--domains", (m_root / "missing.txt").string(), "--init"},
                         {std::nullopt, m_folder.string()}),
              0);
    EXPECT_THAT(file_names(m_folder), IsEmpty());
}

TEST_F(TraceFiles, FixedStemWhenTheExecutablePathCannotBeFound) {
    const auto copy = m_root / "helper_copy";
    fs::copy_file(TRACING_HELPER_PATH, copy);
    fs::permissions(copy, fs::perms::owner_all);
    ASSERT_EQ(run_helper({"2", "0", "--remove-self", "--id", "c", "--init"}, traced_to_folder(), copy.string()), 0);
    ASSERT_FALSE(fs::exists(copy));
    const auto names = file_names(m_folder);
    ASSERT_THAT(names, ElementsAre(MatchesRegex("tavik_client_c_" + TIME + "_0\\.trace")));
    expect_helper_lines(read_lines(m_folder / names[0]), 0, 2);
}

struct IdCase {
    const char* name;
    std::vector<std::string> options;
    const char* expected_prefix;
};

class TraceFileIds : public TraceFiles, public ::testing::WithParamInterface<IdCase> {};

TEST_P(TraceFileIds, NameCarriesTheEffectiveId) {
    auto arguments = GetParam().options;
    arguments.insert(arguments.begin(), {"1", "0"});
    ASSERT_EQ(run_helper(arguments, traced_to_folder()), 0);
    EXPECT_THAT(file_names(m_folder),
                ElementsAre(MatchesRegex(std::string(GetParam().expected_prefix) + TIME + "_0\\.trace")));
}

INSTANTIATE_TEST_SUITE_P(
        Cases,
        TraceFileIds,
        ::testing::Values(
                IdCase{"first_initialise_fixes_id", {"--id", "first", "--init", "--id", "second", "--init"},
                       "tracing_helper_first_"},
                IdCase{"blank_ignored", {"--id", "kept", "--id", "a b", "--init"}, "tracing_helper_kept_"},
                IdCase{"slash_ignored", {"--id", "kept", "--id", "x/y", "--init"}, "tracing_helper_kept_"},
                IdCase{"portable_characters", {"--id", "Az09._-", "--init"}, "tracing_helper_Az09\\._-_"},
                IdCase{"empty_clears", {"--id", "gone", "--id", "", "--init"}, "tracing_helper_"},
                IdCase{"number_zero", {"--int-id", "0", "--init"}, "tracing_helper_0_"},
                IdCase{"negative_number_ignored", {"--id", "kept", "--int-id", "-1", "--init"},
                       "tracing_helper_kept_"}),
        [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

}  // namespace
