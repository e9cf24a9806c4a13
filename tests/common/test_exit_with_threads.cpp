// A process exits, by main's return or by std::exit on another thread, while a thread of its
// own keeps logging on every channel, tracing to a trace file and the verbose log, and using
// the state registry. The process-wide objects outlive that thread, so the process ends with
// its exit code every time, and what was logged and traced before the exit is in the files.
// The probe holds the exit, every run, while that thread logs on after the logging library has
// destroyed its own static objects: its records are dropped there, without a crash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "tests/common/exit_probe.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = boost::filesystem;

// Enough runs to catch a crash that happens only in some of them (the exit's timing against the
// busy thread varies from run to run).
constexpr int RUNS = 8;

struct ExitCase {
    const char* mode;
    int exit_status;
};

// Names the case in test listings, which otherwise show its bytes (a pointer among them).
void PrintTo(const ExitCase& exit_case, std::ostream* out) {
    *out << exit_case.mode << " ending " << exit_case.exit_status;
}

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

// The text the log has for the busy thread's info record of round `round`.
std::string info_record(long round) {
    return "info " + std::to_string(round) + "\n";
}

// The number after the probe's LATE_ROUNDS_MARK in its error output, or -1 without one.
long first_late_round(const std::string& err) {
    const auto mark = err.find(exit_probe::LATE_ROUNDS_MARK);
    if (mark == std::string::npos) {
        return -1;
    }
    return std::strtol(err.c_str() + mark + std::string(exit_probe::LATE_ROUNDS_MARK).size(), nullptr, 10);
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
        const std::string core_log = files_text(work / "logs", "core_log-");
        EXPECT_NE(std::string::npos, core_log.find(exit_probe::LAST_WORDS)) << "run " << run;
        EXPECT_NE(std::string::npos, core_log.find(info_record(0))) << "run " << run;
        EXPECT_NE(std::string::npos,
                  files_text(work / "traces", "common_exit_probe").find("exit_probe::Exiting::last_words"))
                << "run " << run;
        // The busy thread did log while the library's storage was gone, and those records were
        // dropped: the first such round's is not in the log.
        const long late = first_late_round(result.err);
        ASSERT_GT(late, 0) << "run " << run << ":\n" << tail(result.err);
        EXPECT_EQ(std::string::npos, core_log.find(info_record(late))) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitWithBusyThread,
                         ::testing::Values(ExitCase{"return", 0}, ExitCase{"exit", 3}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.mode);
                         });

}  // namespace
