// Broken preconditions of the query helpers are contract violations; the
// policy is switched to throwing so that the test survives them.

#include "common/contract.h"
#include "common/logging/logger_options.h"
#include "ipc_tools/ipc_tools.h"
#include "tests/support/death_test_style.h"

#include <gtest/gtest.h>

using namespace ipc_tools;

namespace {

// Fixture that switches the contract violation policy to throwing for each test and restores the
// earlier policy afterwards. A broken precondition then becomes a catchable exception instead of
// ending the run.
class QueryContracts : public ::testing::Test {
protected:
    void SetUp() override {
        // set_contract_violation_policy returns the policy that was in force, and TearDown puts it
        // back. Without that step the throwing policy would carry over into later tests in the
        // same process.
        m_previous = common::contract::set_contract_violation_policy(
            common::contract::ContractViolationPolicy::throw_violation);
    }
    void TearDown() override { common::contract::set_contract_violation_policy(m_previous); }

private:
    common::contract::ContractViolationPolicy m_previous{};
};

}  // namespace

// A query request must name a defined code. internal_state is the control case: it shows the
// helper works once the precondition holds.
TEST_F(QueryContracts, UndefinedCodeCannotBeSent) {
    EXPECT_ANY_THROW(create_query_request(QueryCode::undefined, "conn"));
    EXPECT_NO_THROW(create_query_request(QueryCode::internal_state, "conn"));
}

// get_query_code accepts only QUERY messages. A heartbeat ping and a default-constructed empty
// message both break that rule.
TEST_F(QueryContracts, CodeIsReadOnlyFromAQuery) {
    const Message ping(HEARTBEAT_PING, "conn", 1, "");
    EXPECT_ANY_THROW(get_query_code(ping));
    const Message empty;
    EXPECT_ANY_THROW(get_query_code(empty));
}

TEST_F(QueryContracts, ReportNamesTheConditionAndTheSource) {
    // Replaces the fixture's policy with one that also reports to stderr before throwing. TearDown
    // still restores the policy saved in SetUp.
    common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::report_and_throw);
    const Message ping(HEARTBEAT_PING, "", 0, "");
    ::testing::internal::CaptureStderr();
    EXPECT_ANY_THROW(get_query_code(ping));
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The deliberate violation left a flag set. Clearing it keeps later checks of that flag from
    // seeing this violation.
    common::contract::testability::clear_violation_flag();
    // The report has the message on one line and the source as file and line on the next, then the
    // failed condition in quotes.
    EXPECT_NE(report.find("Can only extract query code from a QUERY message\nipc_tools/ipc_tools:"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"message.get_type() == QUERY\""), std::string::npos) << report;
}

// Plain TEST rather than the fixture, so the default policy applies and the violation must end the
// child process with the report.
TEST(QueryContractsDeath, ViolationEndsTheProcessUnderTheDefaultPolicy) {
    tavik::test::use_fresh_process_death_tests();
    EXPECT_DEATH(
        {
            common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
            create_query_request(QueryCode::undefined, "");
        },
        "Contract violation\\. The query code for a QUERY request message may not be undefined\n"
        "ipc_tools/ipc_tools:[1-9][0-9]* \"query_code != QueryCode::undefined\"");
}
