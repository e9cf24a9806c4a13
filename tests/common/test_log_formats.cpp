/*
 * Checks the text produced by CreateLogFormatters for every FormatterSettings combination, for odd
 * or missing attributes, and checks the shortening of compiler function signatures. Records are
 * captured with ScopedRecordCapture, either from the TAVIK_LOG macros or from a bare local logger
 * carrying only chosen attributes. format() writes one record through a formatter into a string. A
 * layout is a 5-bit mask; settings_of() and expected_pattern() decode it the same way, so both
 * must change together. The tests rely on the global attributes added once in SetUpTestSuite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "common/logger.h"
#include "common/logging/log_formatters.h"
#include "tests/support/log_record_capture.h"

namespace {

using common::logging::FormatterSettings;
using common::logging::attributes::SeverityLevel;

// Written like a compiler's pretty-function text: return type, qualifiers and parameters, which
// the function element must strip.
const char* const PROTOCOL_FUNCTION =
        "virtual void basecall_service::ConnectionProtocol::disconnect_from_server() const";

// The flush pushes the formatting_ostream's buffered output into text before it is returned.
std::string format(const boost::log::formatter& formatter, const boost::log::record_view& record) {
    std::string text;
    boost::log::formatting_ostream stream(text);
    formatter(record, stream);
    stream.flush();
    return text;
}

// Bits map to the FormatterSettings fields in order: 16 timestamp, 8 channel, 4 severity, 2
// function, 1 thread id. For example, 12 = 8|4 turns on channel and severity only, giving
// "[qel/info] {info} x" below.
FormatterSettings settings_of(unsigned layout) {
    return FormatterSettings{(layout & 16) != 0, (layout & 8) != 0, (layout & 4) != 0, (layout & 2) != 0,
                             (layout & 1) != 0};
}

// The expected line of a layout as a pattern: time and thread id are matched by form.
std::string expected_pattern(unsigned layout) {
    // Elements appear in bit order, each followed by one space, and the pattern is anchored at
    // both ends. For example, layout 20 = 16|4 expects a microsecond timestamp, then "{warning} ",
    // then the message.
    std::string pattern = "^";
    if (layout & 16) pattern += R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )";
    if (layout & 8) pattern += R"(\[qel/warning\] )";
    if (layout & 4) pattern += R"(\{warning\} )";
    if (layout & 2) pattern += R"(basecall_service::ConnectionProtocol::disconnect_from_server: )";
    if (layout & 1) pattern += R"(\(thread: 0x[0-9a-f]{16}\) )";
    return pattern + "the message$";
}

class LogFormats : public ::testing::Test {
protected:
    // add_common_attributes registers LineID, TimeStamp, ProcessID and ThreadID globally, which
    // the timestamp and thread-id elements read; once per suite is enough.
    static void SetUpTestSuite() { boost::log::add_common_attributes(); }

    // A real warning-level record whose function is PROTOCOL_FUNCTION; at(0) throws if no record
    // was captured.
    boost::log::record_view warning_record() {
        tavik::test::ScopedRecordCapture capture;
        TAVIK_LOG_AS(common::logging::warning, PROTOCOL_FUNCTION) << "the message";
        const auto records = capture.records();
        EXPECT_EQ(1U, records.size());
        return records.at(0);
    }

    // A record from a local logger that carries only the attributes given.
    boost::log::record_view bare_record(boost::log::attribute_set attrs) {
        // The attributes are added to the logger itself, so they sit beside the global common
        // attributes and can hide a global one of the same name.
        tavik::test::ScopedRecordCapture capture;
        boost::log::sources::logger_mt logger;
        for (const auto& [name, attr] : attrs) {
            logger.add_attribute(name, attr);
        }
        BOOST_LOG(logger) << "m";
        const auto records = capture.records();
        EXPECT_EQ(1U, records.size());
        return records.at(0);
    }
};

// 32 is every value of the 5-bit mask, so all on/off combinations are checked against one record;
// layout 0 must print the message alone.
TEST_F(LogFormats, All32LayoutsOnOneRecord) {
    const auto record = warning_record();
    for (unsigned layout = 0; layout < 32; ++layout) {
        const auto line = format(common::logging::CreateLogFormatters(settings_of(layout)), record);
        EXPECT_TRUE(std::regex_match(line, std::regex(expected_pattern(layout))))
                << "layout " << layout << ": '" << line << "'";
    }
}

TEST_F(LogFormats, ThreadIdIsTheCurrentPosixThread) {
    const auto record = warning_record();
    const auto line = format(common::logging::CreateLogFormatters(settings_of(1)), record);
    // The text is 10 + 18 + 12 characters, well inside 64 bytes; %016llx zero-pads the id to the
    // 16 hex digits the layout pattern expects.
    char expected[64];
    std::snprintf(expected, sizeof expected, "(thread: 0x%016llx) the message",
                  static_cast<unsigned long long>(pthread_self()));
    EXPECT_EQ(expected, line);
}

TEST_F(LogFormats, SeverityOutsideTheEnumerationPrintsUnknown) {
    boost::log::attribute_set attrs;
    // 7 is not one of the enumerators, so the severity element must fall back to "unknown" inside
    // its braces.
    attrs.insert("Severity", boost::log::attributes::constant<SeverityLevel>(static_cast<SeverityLevel>(7)));
    const auto record = bare_record(attrs);
    EXPECT_EQ("{unknown} m", format(common::logging::CreateLogFormatters(settings_of(4)), record));
}

TEST_F(LogFormats, MissingOrMistypedAttributesKeepTheLiterals) {
    boost::log::attribute_set attrs;
    // An int "Function" cannot be extracted as a string, so the function element prints nothing
    // but keeps its ": " separator.
    attrs.insert("Function", boost::log::attributes::constant<int>(3));
    const auto record = bare_record(attrs);
    // Channel absent, severity absent, function of another type, thread id present globally.
    EXPECT_EQ("[qel/] {} : m", format(common::logging::CreateLogFormatters(settings_of(8 | 4 | 2)), record));
}

TEST_F(LogFormats, MissingTimestampPrintsNothing) {
    boost::log::attribute_set attrs;
    // A record-level "TimeStamp" of the wrong type hides the global one.
    attrs.insert("TimeStamp", boost::log::attributes::constant<int>(1));
    const auto record = bare_record(attrs);
    // With only the timestamp bit set and no usable timestamp, even the trailing space disappears,
    // so the space belongs to the timestamp element.
    EXPECT_EQ("m", format(common::logging::CreateLogFormatters(settings_of(16)), record));
}

struct ShorteningCase {
    std::string function;
    std::string printed;
};
// gtest uses this to show a failing case as its input signature rather than as raw bytes.
void PrintTo(const ShorteningCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.function); }

class FunctionNameShortening : public ::testing::TestWithParam<ShorteningCase> {};

TEST_P(FunctionNameShortening, PrintsTheQualifiedName) {
    EXPECT_EQ(GetParam().printed, common::logging::shorten_function_name(GetParam().function));
}

// Together the rows pin the rules. Text with no '(' comes back unchanged. Otherwise the text is
// cut at the first '(' and template arguments are emptied to "<>". Everything up to the last space
// outside angle brackets is dropped. For example, "R ns::C<A, B>::f(P)" gives "ns::C<>::f", and an
// empty string stays empty.
INSTANTIATE_TEST_SUITE_P(
        Table, FunctionNameShortening,
        ::testing::Values(
                ShorteningCase{PROTOCOL_FUNCTION, "basecall_service::ConnectionProtocol::disconnect_from_server"},
                ShorteningCase{"std::unordered_set<std::basic_string<char> > common::getReadIdWhitelist(const string&)",
                               "common::getReadIdWhitelist"},
                ShorteningCase{"void basecall_service::BasecallClient::worker_loop(void (*)())",
                               "basecall_service::BasecallClient::worker_loop"},
                ShorteningCase{"basecall_service::ClientConnectionState::ClientConnectionState()::<lambda(const "
                               "std::exception&)>",
                               "basecall_service::ClientConnectionState::ClientConnectionState"},
                ShorteningCase{"{anonymous}::<lambda(const std::exception&)>", "{anonymous}::<lambda"},
                ShorteningCase{"R ns::C<A, B>::f(P)", "ns::C<>::f"},
                ShorteningCase{"R ns::C::operator()(P)", "ns::C::operator"},
                ShorteningCase{"no paren <a b> here", "no paren <a b> here"},
                ShorteningCase{"void f>x<y(int)", "f>x<"},
                ShorteningCase{"", ""}));

TEST_F(LogFormats, FunctionElementUsesTheShortenedName) {
    boost::log::attribute_set attrs;
    attrs.insert("Function", boost::log::attributes::constant<std::string>("R ns::C<A, B>::f(P)"));
    const auto record = bare_record(attrs);
    std::string text;
    boost::log::formatting_ostream stream(text);
    // Called directly, the function element yields just the shortened name, without the ": " that
    // the full formatter adds.
    common::logging::expressions::detail::format_pretty_function(record, stream);
    stream.flush();
    EXPECT_EQ("ns::C<>::f", text);
}

TEST_F(LogFormats, LogStatementNamesItsFunction) {
    tavik::test::ScopedRecordCapture capture;
    // The macro records the enclosing function, which here lies in an anonymous namespace and so
    // starts with "{anonymous}::". It also tags the record with the "qel" channel and the info
    // severity, as the second expectation shows.
    TAVIK_LOG_INFO << "x";
    const auto records = capture.records();
    ASSERT_EQ(1U, records.size());
    EXPECT_EQ("{anonymous}::LogFormats_LogStatementNamesItsFunction_Test::TestBody: x",
              format(common::logging::CreateLogFormatters(settings_of(2)), records[0]));
    EXPECT_EQ("[qel/info] {info} x", format(common::logging::CreateLogFormatters(settings_of(12)), records[0]));
}

}  // namespace
