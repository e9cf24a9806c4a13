/*
 * Tests the contract checks behind TAVIK_EXPECTS. A global policy decides what a violation does:
 * end the process, throw, report to standard error and throw, or just log and go on.
 * ContractPolicy starts each test from terminate, captures log records through
 * ScopedRecordCapture, and restores the previous policy and clears the violation flag afterwards.
 * The static_asserts at the end pin how source_name shortens file paths at compile time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include <boost/log/attributes/value_extraction.hpp>

#include "common/contract.h"
#include "common/logging/logger_options.h"
#include "tests/support/log_record_capture.h"
#include "tests/support/death_test_style.h"

namespace {

using common::contract::ContractViolationPolicy;
using common::contract::set_contract_violation_policy;
namespace testability = common::contract::testability;

// The report in a record's message: the file relative to the project, any line, the condition.
std::string record_pattern(const std::string& message, const std::string& condition) {
    // Builds a regex, so message and condition are inserted as regex text and callers escape any
    // special characters. For example, ("value must be positive", "value > 0") matches the record
    // of check_positive(0).
    return "\nContract violation\\. " + message + "\ntests/common/test_contract:[1-9][0-9]* \"" + condition + "\"\n";
}

class ContractPolicy : public ::testing::Test {
protected:
    // Stores the policy that terminate replaced, so TearDown can restore it.
    void SetUp() override { m_previous = set_contract_violation_policy(ContractViolationPolicy::terminate); }
    void TearDown() override {
        set_contract_violation_policy(m_previous);
        testability::clear_violation_flag();
    }

    std::vector<std::string> recorded_messages() const {
        std::vector<std::string> messages;
        // Each record's "Message" attribute, in the order the capture sink received it.
        for (const auto& record : capture.records()) {
            messages.push_back(boost::log::extract<std::string>("Message", record).get());
        }
        return messages;
    }

    tavik::test::ScopedRecordCapture capture;

private:
    ContractViolationPolicy m_previous{};
};

int check_positive(int value) {
    // Under the policies that log and go on, the check does not stop the function, so -4 still
    // returns -8.
    TAVIK_EXPECTS(value > 0, "value must be positive");
    return value * 2;
}

TEST(ContractDeath, BrokenContractEndsTheProcessWithItsReport) {
    // A fresh process starts from the default policy, which ends it and writes the full error
    // record.
    tavik::test::use_fresh_process_death_tests();
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                check_positive(-1);
            },
            "\\[qel/error\\] \\{anonymous\\}::ContractViolationHandler::handle_violation: \n"
            "Contract violation\\. value must be positive\n"
            "tests/common/test_contract:[1-9][0-9]* \"value > 0\"\n");
}

TEST(ContractDeath, FirstPolicyInAProcessIsTerminate) {
    tavik::test::use_fresh_process_death_tests();
    // The exit code carries the comparison out of the child: 0 only if the first policy in a new
    // process was terminate.
    EXPECT_EXIT(std::exit(set_contract_violation_policy(ContractViolationPolicy::throw_violation) ==
                                          ContractViolationPolicy::terminate
                                  ? 0
                                  : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(ContractPolicy, SetterReturnsThePreviousPolicy) {
    // Each call returns the policy set by the call before it, starting from the fixture's
    // terminate.
    EXPECT_EQ(ContractViolationPolicy::terminate, set_contract_violation_policy(ContractViolationPolicy::throw_violation));
    EXPECT_EQ(ContractViolationPolicy::throw_violation,
              set_contract_violation_policy(ContractViolationPolicy::report_and_throw));
    EXPECT_EQ(ContractViolationPolicy::report_and_throw, set_contract_violation_policy(ContractViolationPolicy::terminate));
}

TEST_F(ContractPolicy, ThrowViolationThrowsAfterTheRecordAndWritesNothingItself) {
    set_contract_violation_policy(ContractViolationPolicy::throw_violation);
    std::ostringstream err;
    // std::cerr is sent to a string stream for the call, then restored, so anything the policy
    // writes itself would show up in err.
    auto* const old = std::cerr.rdbuf(err.rdbuf());
    bool thrown = false;
    try {
        check_positive(0);
    } catch (...) {
        thrown = true;
    }
    std::cerr.rdbuf(old);
    EXPECT_TRUE(thrown);
    EXPECT_EQ("", err.str());
    // throw_violation writes the log record only: it neither writes to cerr nor sets the violation
    // flag.
    EXPECT_FALSE(testability::contract_violation_occured());
    const auto messages = recorded_messages();
    ASSERT_EQ(1U, messages.size());
    EXPECT_TRUE(std::regex_match(messages[0], std::regex(record_pattern("value must be positive", "value > 0")))) << messages[0];
}

TEST_F(ContractPolicy, ViolationIsNotAStandardException) {
    set_contract_violation_policy(ContractViolationPolicy::throw_violation);
    bool caught_elsewhere = false;
    try {
        try {
            check_positive(0);
        } catch (const std::exception&) {
            // The thrown object must not derive from std::exception, so this handler is never
            // reached.
            ADD_FAILURE() << "caught as std::exception";
        }
    } catch (...) {
        caught_elsewhere = true;
    }
    EXPECT_TRUE(caught_elsewhere);
}

TEST_F(ContractPolicy, ReportAndThrowWritesOnceAndSetsTheFlagUntilCleared) {
    set_contract_violation_policy(ContractViolationPolicy::report_and_throw);
    std::ostringstream err;
    auto* const old = std::cerr.rdbuf(err.rdbuf());
    // Two violations give two reports on cerr and two records; the regex requires the report
    // exactly twice.
    for (int i = 0; i < 2; ++i) {
        try {
            check_positive(-5);
        } catch (...) {
        }
    }
    std::cerr.rdbuf(old);
    const std::string once = "\nContract violation\\. value must be positive\ntests/common/test_contract:[1-9][0-9]* \"value > 0\"\n";
    EXPECT_TRUE(std::regex_match(err.str(), std::regex("(" + once + "){2}"))) << err.str();
    EXPECT_TRUE(testability::contract_violation_occured());
    // The flag stays set after the reports until clear_violation_flag is called.
    testability::clear_violation_flag();
    EXPECT_FALSE(testability::contract_violation_occured());
    EXPECT_EQ(2U, recorded_messages().size());
}

TEST_F(ContractPolicy, OtherPoliciesLogAndContinue) {
    // 3 and -1 are not among the named policies; both only log, so each call returns value * 2.
    set_contract_violation_policy(static_cast<ContractViolationPolicy>(3));
    EXPECT_EQ(-8, check_positive(-4));
    set_contract_violation_policy(static_cast<ContractViolationPolicy>(-1));
    EXPECT_EQ(0, check_positive(0));
    EXPECT_FALSE(testability::contract_violation_occured());
    EXPECT_EQ(2U, recorded_messages().size());
}

TEST_F(ContractPolicy, EmptyMessageAndConditionTextAsWritten) {
    set_contract_violation_policy(static_cast<ContractViolationPolicy>(3));
    const std::string word = "a";
    // An empty message leaves "Contract violation. " followed by a newline, and the condition's
    // quotes and backslash appear exactly as written in the source.
    TAVIK_EXPECTS(word == "b\"c", "");
    const auto messages = recorded_messages();
    ASSERT_EQ(1U, messages.size());
    EXPECT_TRUE(std::regex_match(messages[0], std::regex("\nContract violation\\. \ntests/common/test_contract:[1-9][0-9]* "
                                                         "\"word == \"b\\\\\"c\"\"\n")))
            << messages[0];
}

TEST_F(ContractPolicy, RecordNamesTheHandlerAsItsFunction) {
    set_contract_violation_policy(static_cast<ContractViolationPolicy>(3));
    check_positive(0);
    const auto records = capture.records();
    ASSERT_EQ(1U, records.size());
    // The record's Function attribute is the handler that logs it, not check_positive, and its
    // channel is "error".
    EXPECT_EQ("void {anonymous}::ContractViolationHandler::handle_violation(const string&, bool)",
              boost::log::extract<std::string>("Function", records[0]).get());
    EXPECT_EQ("error", boost::log::extract<std::string>("Channel", records[0]).get());
}

TEST_F(ContractPolicy, LineNumbersArePrintedInDecimal) {
    set_contract_violation_policy(static_cast<ContractViolationPolicy>(3));
    // The order is condition, message, file, line: "c" is quoted, "m" follows the "Contract
    // violation." text, and "x/y" comes before ":7".
    common::contract::detail::contract_failed("c", "m", "x/y", 7);
    common::contract::detail::contract_failed("c", "m", "x/y", 1234);
    const auto messages = recorded_messages();
    ASSERT_EQ(2U, messages.size());
    EXPECT_EQ("\nContract violation. m\nx/y:7 \"c\"\n", messages[0]);
    EXPECT_EQ("\nContract violation. m\nx/y:1234 \"c\"\n", messages[1]);
}

using common::contract::detail::source_name;
// The prefix is removed only when the path starts with it, and only the last extension is dropped,
// so "x.pb.cc" becomes "x.pb". A prefix that differs, even "/src/other/" against "/src/proj.d/",
// leaves the path whole. An empty prefix only strips the extension.
static_assert(source_name("/src/proj/common/active_object.cpp", "/src/proj/") == "common/active_object");
static_assert(source_name("/src/proj/common/active_object.h", "/src/proj/") == "common/active_object");
static_assert(source_name("/elsewhere/gen/x.pb.cc", "/src/proj/") == "/elsewhere/gen/x.pb");
static_assert(source_name("/src/proj.d/dir/file", "/src/other/") == "/src/proj.d/dir/file");
static_assert(source_name("file.cpp", "") == "file");

}  // namespace
