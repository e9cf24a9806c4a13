/*
 * Checks how LoggerGroup applies LoggerOptions to the Boost.Log core: creating folders, opening
 * files lazily, naming them, turning logging off, replacing sinks, editing running filters and
 * answering would_record. Each test configures the fixture's group and reads back files in the
 * temporary folder, log records captured with ScopedRecordCapture, or the options the group
 * reports. TearDown removes the group's sinks so they stop writing before the temporary folder
 * goes away. That keeps one test's sinks from receiving the next test's records.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>

#include "common/logger.h"
#include "common/logging/logger_group.h"
#include "tests/support/log_record_capture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = boost::filesystem;
using common::logging::LoggerGroup;
using common::logging::Loggers;
using common::logging::LoggerOptions;
using common::logging::attributes::SeverityLevel;

// Lists only the folder's top level; directory order is unspecified, so callers check only counts
// or take at(0) when exactly one file is expected.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

std::string read_file(const fs::path& file) {
    // A file that cannot be opened yields an empty string, which then fails the content checks.
    std::ifstream in(file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Options with only the core file enabled, accepting info, showing the message alone.
LoggerOptions core_file_options(const fs::path& folder, const std::string& name) {
    // All formatter flags off, so each accepted record becomes just its message and a newline; the
    // other sinks keep their default, disabled state.
    LoggerOptions options;
    auto& sink = options.sink(Loggers::core_file);
    sink.severities = {SeverityLevel::info};
    sink.formatter_settings = common::logging::FormatterSettings{false, false, false, false, false};
    sink.enabled = true;
    options.log_folder = folder;
    options.core_log_name = name;
    return options;
}

class LoggerGroupTest : public ::testing::Test {
protected:
    // group is destroyed after temp, so the sinks must be removed here while their files' folder
    // still exists.
    void TearDown() override { group.RemoveSinks(); }

    LoggerGroup group;
    tavik::test::TempFolder temp;
};

// The nested folders must exist right after SetLoggerOptions, but no file may exist until the
// first accepted record. The warning is dropped because only info is listed. That leaves exactly
// one line and a name of the form <core_log_name>_log-<date>_<time>.log.
TEST_F(LoggerGroupTest, CreatesMissingFolderAndOpensTheFileOnFirstRecord) {
    const auto folder = temp.path() / "a" / "b" / "c";
    group.SetLoggerOptions(core_file_options(folder, "core"));
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(files_in(folder).empty());
    EXPECT_TRUE(group.isLoggingActive());
    EXPECT_TRUE(boost::log::core::get()->get_logging_enabled());

    TAVIK_LOG_INFO << "first record";
    TAVIK_LOG_WARNING << "not accepted";
    const auto files = files_in(folder);
    ASSERT_EQ(1U, files.size());
    const auto name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(core_log-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)"))) << name;
    EXPECT_EQ("first record\n", read_file(files[0]));
}

// '%' starts a placeholder in Boost.Log file name patterns; both the folder and "run%1" must come
// through literally.
TEST_F(LoggerGroupTest, PercentInFolderAndNameIsKept) {
    const auto folder = temp.path() / "50%_logs";
    group.SetLoggerOptions(core_file_options(folder, "run%1"));
    TAVIK_LOG_INFO << "x";
    const auto files = files_in(folder);
    ASSERT_EQ(1U, files.size());
    EXPECT_EQ(0U, files[0].filename().string().rfind("run%1_log-", 0)) << files[0];
}

TEST_F(LoggerGroupTest, AllSinksDisabledSwitchesLoggingOff) {
    // A default LoggerOptions has every sink disabled, so logging is switched off at the core.
    group.SetLoggerOptions(LoggerOptions{});
    EXPECT_FALSE(group.isLoggingActive());
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());
    bool built = false;
    // The lambda's side effect shows that the message expression is not even evaluated while the
    // core is off.
    TAVIK_LOG_ERROR << [&built] { built = true; return "x"; }();
    EXPECT_FALSE(built) << "the message is built although logging is off";
}

// Reconfiguring swaps the file sinks, but the capture installed before the second call still
// receives both records. LineID also keeps counting rather than restarting at the new
// configuration.
TEST_F(LoggerGroupTest, SecondConfigurationReplacesSinksAndLineIdGoesOn) {
    group.SetLoggerOptions(core_file_options(temp.path() / "one", "core"));
    tavik::test::ScopedRecordCapture capture;
    TAVIK_LOG_INFO << "to the first";
    group.SetLoggerOptions(core_file_options(temp.path() / "two", "core"));
    TAVIK_LOG_INFO << "to the second";

    EXPECT_EQ("to the first\n", read_file(files_in(temp.path() / "one").at(0)));
    EXPECT_EQ("to the second\n", read_file(files_in(temp.path() / "two").at(0)));
    const auto records = capture.records();
    ASSERT_EQ(2U, records.size());
    const auto first = boost::log::extract<unsigned int>("LineID", records[0]);
    const auto second = boost::log::extract<unsigned int>("LineID", records[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get() + 1, second.get());
}

TEST_F(LoggerGroupTest, RemoveSinksStopsEverything) {
    group.SetLoggerOptions(core_file_options(temp.path(), "core"));
    group.RemoveSinks();
    EXPECT_FALSE(group.isLoggingActive());
    tavik::test::ScopedRecordCapture capture;
    TAVIK_LOG_INFO << "x";
    TAVIK_LOG_ERROR << "y";
    // Nothing reaches even a capture added after RemoveSinks, and the configured file is never
    // created because it opens only on a first record.
    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(files_in(temp.path()).empty());
}

TEST_F(LoggerGroupTest, UpdatingTheWrongKindOfSinkLogsAnErrorAndChangesNothing) {
    auto options = core_file_options(temp.path(), "core");
    // error is listed so that the two error records below are written to the core file.
    options.sink(Loggers::core_file).severities.push_back(SeverityLevel::error);
    group.SetLoggerOptions(std::move(options));
    tavik::test::ScopedRecordCapture capture;
    common::logging::SinkOptions extra;
    extra.severities = {SeverityLevel::warning};
    extra.enabled = true;
    // Each mismatched update, a stream update on a file sink and a file update on a stream sink,
    // logs the same error once and applies nothing.
    group.updateStreamSink(Loggers::core_file, common::logging::SinkOptions(extra));
    group.updateFileSink(Loggers::stdout_stream, temp.path(), "x", std::move(extra));
    const auto records = capture.records();
    ASSERT_EQ(2U, records.size());
    for (const auto& record : records) {
        EXPECT_EQ("Failed to update file sink - received wrong logger type",
                  boost::log::extract<std::string>("Message", record).get());
    }
    EXPECT_EQ(1U, files_in(temp.path()).size());  // the error records went to the core file
    EXPECT_FALSE(group.GetLoggerOptions().sink(Loggers::stderr_stream).enabled);
}

TEST_F(LoggerGroupTest, EditorsUpdateRunningFilters) {
    group.SetLoggerOptions(core_file_options(temp.path(), "core"));
    std::vector<Loggers> core{Loggers::core_file};
    group.AddSeverity(SeverityLevel::warning, core);
    TAVIK_LOG_WARNING << "now accepted";
    EXPECT_TRUE(group.GetLoggerOptions().sink(Loggers::core_file).enabled);

    // Left with nothing, the sink is disabled in the options but keeps running with its old
    // filter; the core filter no longer lists the severities, so nothing gets through.
    boost::optional<std::vector<Loggers>> all;
    // An empty optional means every sink; removing both severities leaves the core file with empty
    // lists.
    group.RemoveSeverity(SeverityLevel::warning, all);
    group.RemoveSeverity(SeverityLevel::info, all);
    EXPECT_FALSE(group.GetLoggerOptions().sink(Loggers::core_file).enabled);
    EXPECT_FALSE(group.isLoggingActive());
    TAVIK_LOG_WARNING << "dropped";
    EXPECT_EQ("now accepted\n", read_file(files_in(temp.path()).at(0)));
}

TEST_F(LoggerGroupTest, AddCustomTraceCreatesASinkThatWasDisabled) {
    group.SetLoggerOptions(core_file_options(temp.path(), "core"));
    std::vector<Loggers> verbose{Loggers::verbose_file};
    // Adding a trace to a sink that was disabled turns it on in the options, as the checks below
    // read back.
    group.AddCustomTrace("ipc", verbose);
    const auto options = group.GetLoggerOptions();
    EXPECT_TRUE(options.sink(Loggers::verbose_file).enabled);
    EXPECT_EQ(1U, options.sink(Loggers::verbose_file).custom_traces.count("ipc"));
}

TEST_F(LoggerGroupTest, WouldRecordFollowsFiltersAndTheCoreSwitch) {
    group.SetLoggerOptions(core_file_options(temp.path(), "core"));
    // would_record asks whether a logger's records would pass the current filters; it writes
    // nothing. After DisableAllLogs it answers false until SetLoggerOptions runs again.
    EXPECT_TRUE(common::logging::would_record(common::logging::info::get()));
    EXPECT_FALSE(common::logging::would_record(common::logging::verbose::get()));
    EXPECT_TRUE(files_in(temp.path()).empty()) << "asking wrote a record";

    common::logging::LoggerOptionsUtils::DisableAllLogs();
    EXPECT_FALSE(common::logging::would_record(common::logging::info::get()));
    group.SetLoggerOptions(core_file_options(temp.path(), "core"));
    EXPECT_TRUE(common::logging::would_record(common::logging::info::get()));
}

}  // namespace
