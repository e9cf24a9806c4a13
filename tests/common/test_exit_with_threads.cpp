// A process exits, by main's return or by std::exit on another thread, while a thread of its
// own keeps logging on every channel, tracing to a trace file and the verbose log, and using
// the state registry. The process-wide objects outlive that thread, so the process ends with
// its exit code every time, and what was logged and traced before the exit is in the files.

#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/operations.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = boost::filesystem;

// Enough runs to catch a crash that happens only in some of them.
constexpr int RUNS = 8;

struct ExitCase {
    const char* mode;
    int exit_status;
};

// The concatenated content of the files in `folder` whose names start with `prefix`.
std::string files_text(const fs::path& folder, const std::string& prefix) {
    std::string text;
    if (!fs::is_directory(folder)) {
        return text;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            text += tavik::test::read_all(entry.path());
        }
    }
    return text;
}

// The end of a long error output, where a crash or sanitizer report would be.
std::string tail(const std::string& text) {
    constexpr std::size_t SHOWN = 4000;
    return text.size() > SHOWN ? text.substr(text.size() - SHOWN) : text;
}

class ExitWithBusyThread : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitWithBusyThread, EndsWithItsExitCodeAndKeepsWhatWasWrittenBefore) {
    for (int run = 0; run < RUNS; ++run) {
        tavik::test::TempFolder temp;
        const auto work = temp.path() / "work";
        const auto capture = temp.path() / "capture";
        fs::create_directories(work);
        fs::create_directories(capture);

        const auto result = tavik::test::run_program(EXIT_PROBE, {GetParam().mode, work.string()}, work, capture);

        ASSERT_EQ(GetParam().exit_status, result.exit_status) << "run " << run << ":\n" << tail(result.err);
        EXPECT_NE(std::string::npos, files_text(work / "logs", "core_log-").find("last words")) << "run " << run;
        EXPECT_NE(std::string::npos,
                  files_text(work / "traces", "common_exit_probe").find("exit_probe::Exiting::last_words"))
                << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitWithBusyThread,
                         ::testing::Values(ExitCase{"return", 0}, ExitCase{"exit", 3}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.mode);
                         });

}  // namespace
