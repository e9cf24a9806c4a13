/*
 * Runs the logging probe program in a child process, then checks its standard output, its error
 * output and the log files it leaves. The child works in a "work" folder under a fresh temp
 * folder, with a separate capture folder, and both are created before each test. The tests cover
 * the default console routing, an application set-up followed by defaults, and file rotation under
 * a large volume of records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = boost::filesystem;

class LogConsole : public ::testing::Test {
protected:
    LogConsole() {
        fs::create_directories(work());
        fs::create_directories(capture());
    }
    fs::path work() const { return temp.path() / "work"; }
    fs::path capture() const { return temp.path() / "capture"; }
    // The first argument selects the probe's scenario; the rest are that scenario's folder and
    // count.
    tavik::test::ProcessResult probe(const std::vector<std::string>& args) {
        return tavik::test::run_program(LOG_PROBE, args, work(), capture());
    }

    tavik::test::TempFolder temp;
};

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    // Sorted, because directory iteration order is unspecified and the tests index and compare the
    // files.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(LogConsole, DefaultOptionsWriteWarningsToStderrAndMessagesBareToStdout) {
    const auto result = probe({"defaults"});
    ASSERT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ("[qel/warning] probe::emit_warning: careful\n[qel/error] probe::ns::emit_error: bad\n", result.err);
    EXPECT_EQ("bare\n", result.out);
    // Default options log only to the console, leaving the working folder empty.
    EXPECT_TRUE(files_in(work()).empty());
}

TEST_F(LogConsole, DefaultsAfterTheApplicationSetUpChangeNothing) {
    const auto folder = work() / "logs";
    const auto result = probe({"application-then-defaults", folder.string()});
    ASSERT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ("", result.out);  // standard output suppressed by the application set-up
    EXPECT_EQ("[qel/warning] probe::emit_warning: careful\n[qel/error] probe::ns::emit_error: bad\n", result.err);
    const auto files = files_in(folder);
    ASSERT_EQ(1U, files.size());
    EXPECT_EQ(0U, files[0].filename().string().rfind("core_log-", 0));
    // Core file layout: time, channel, message; verbose and untouched records absent.
    std::istringstream lines(tavik::test::read_all(files[0]));
    std::vector<std::string> expected{R"(\[qel/warning\] careful)", R"(\[qel/info\] bare)", R"(\[qel/info\] info record)",
                                      R"(\[qel/error\] bad)"};
    std::string line;
    for (const auto& tail : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        // Each file line carries a timestamp with six fractional digits, then the channel in
        // brackets, then the message.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )" + tail)))
                << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST_F(LogConsole, LogFilesRotateWithoutLosingRecords) {
    // A little over 5 MiB of records in each of the core and the verbose file.
    constexpr int count = 5600;
    const auto folder = work() / "logs";
    const auto result = probe({"files", folder.string(), std::to_string(count)});
    ASSERT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);

    for (const std::string stem : {"core_log-", "verbose_log-"}) {
        SCOPED_TRACE(stem);
        std::map<int, int> seen;
        std::uintmax_t total_size = 0;
        for (const auto& file : files_in(folder)) {
            if (file.filename().string().rfind(stem, 0) != 0) {
                continue;
            }
            total_size += fs::file_size(file);
            std::istringstream lines(tavik::test::read_all(file));
            std::string line;
            std::smatch match;
            // Every line must be one whole record, so no record may be split across files by a
            // rotation.
            const std::regex record(R"(.* record (\d+) \.{1000})");
            while (std::getline(lines, line)) {
                ASSERT_TRUE(std::regex_match(line, match, record)) << line.substr(0, 120);
                ++seen[std::stoi(match[1])];
            }
        }
        EXPECT_GT(total_size, 5U * 1024 * 1024);
        // Every index appears, and appears exactly once, across all of the stem's files.
        ASSERT_EQ(static_cast<std::size_t>(count), seen.size());
        for (const auto& [index, times] : seen) {
            EXPECT_EQ(1, times) << "record " << index;
        }
    }
}

}  // namespace
