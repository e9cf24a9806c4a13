// Rendering state records as JSON and as indented text.
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/state/indentation_formatter.h"
#include "common/state/json_formatter.h"
#include "tests/support/comma_decimal_locale.h"

namespace {

using common::diagnostics::state::IndentationFormatter;
using common::diagnostics::state::JsonFormatter;
using common::diagnostics::state::StateRecord;
using Kind = StateRecord::Kind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Section records carry an empty value; only value records hold data.
StateRecord open(const std::string& name) {
    return {Kind::open_section, name, {}};
}
StateRecord close(const std::string& name) {
    return {Kind::close_section, name, {}};
}
// The held type decides the JSON type and the text; an int is not one of the accepted types, as
// UnsupportedValueTypeNamesTheType shows.
template <typename T>
StateRecord value(const std::string& name, T held) {
    return {Kind::value, name, held};
}

// The report of a client with an engine, as the registry builds it.
std::vector<StateRecord> client_report() {
    // One provider section whose contents are two values and then a nested section, in the order
    // the registry emits them.
    return {open("TavikClient"),
            value("status", std::string("connected")),
            value("priority", 1L),
            open("BasecallClient"),
            value("m_accept_data", true),
            close("BasecallClient"),
            close("TavikClient")};
}

// Every JsonFormatter text starts with a line feed, which the parser skips as whitespace, so the
// check has to come before the parse.
nlohmann::ordered_json parse_json(const std::string& text) {
    EXPECT_THAT(text, StartsWith("\n"));
    return nlohmann::ordered_json::parse(text);
}

// ordered_json keeps insertion order, so the names come out in the order the formatter wrote them.
std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& member : object.items()) {
        names.push_back(member.key());
    }
    return names;
}

TEST(JsonFormatter, KeepsRecordOrderNestingAndTypes) {
    const auto json = parse_json(JsonFormatter()(client_report()));
    ASSERT_EQ(member_names(json), std::vector<std::string>{"TavikClient"});
    const auto& client = json["TavikClient"];
    EXPECT_EQ(member_names(client), (std::vector<std::string>{"status", "priority", "BasecallClient"}));
    EXPECT_TRUE(client["status"].is_string());
    EXPECT_EQ(client["status"], "connected");
    EXPECT_TRUE(client["priority"].is_number_integer());
    EXPECT_EQ(client["priority"], 1);
    ASSERT_TRUE(client["BasecallClient"].is_object());
    EXPECT_EQ(client["BasecallClient"].size(), 1u);
    EXPECT_EQ(client["BasecallClient"]["m_accept_data"], true);
}

// A record with an empty value becomes null, and the largest unsigned long stays an unsigned
// integer instead of overflowing to a negative or a float.
TEST(JsonFormatter, EveryValueKindKeepsItsJsonType) {
    const auto json = parse_json(JsonFormatter()({value("signed", -5L),
                                                  value("unsigned", 18446744073709551615UL),
                                                  value("real", 0.25),
                                                  value("text", std::string("t")),
                                                  value("flag", false),
                                                  StateRecord{Kind::value, "nothing", {}}}));
    EXPECT_EQ(member_names(json),
              (std::vector<std::string>{"signed", "unsigned", "real", "text", "flag", "nothing"}));
    EXPECT_TRUE(json["signed"].is_number_integer());
    EXPECT_EQ(json["signed"].get<long>(), -5);
    EXPECT_TRUE(json["unsigned"].is_number_unsigned());
    EXPECT_EQ(json["unsigned"].get<unsigned long>(), 18446744073709551615UL);
    EXPECT_TRUE(json["real"].is_number_float());
    EXPECT_EQ(json["real"].get<double>(), 0.25);
    EXPECT_TRUE(json["flag"].is_boolean());
    EXPECT_TRUE(json["nothing"].is_null());
}

TEST(JsonFormatter, MembersFollowRecordOrderNotAlphabet) {
    const auto json = parse_json(JsonFormatter()({value("zeta", 1L), open("alpha"), close("alpha"), value("mid", 2L)}));
    EXPECT_EQ(member_names(json), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_TRUE(json["alpha"].is_object());
    EXPECT_TRUE(json["alpha"].empty());
}

// As with ordered_json assignment, the second "a" overwrites the value but keeps the member where
// it first appeared.
TEST(JsonFormatter, RepeatedNameKeepsFirstPositionAndLastValue) {
    const auto json = parse_json(JsonFormatter()({value("a", 1L), value("b", 2L), value("a", std::string("again"))}));
    EXPECT_EQ(member_names(json), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(json["a"], "again");
}

// Even with no records the leading line feed is written.
TEST(JsonFormatter, EmptyListGivesEmptyObject) {
    const auto text = JsonFormatter()({});
    EXPECT_EQ(text, "\n{}");
}

// Each invalid byte becomes its own U+FFFD, so the two bytes give two replacement characters.
TEST(JsonFormatter, InvalidUtf8IsReplacedNotFatal) {
    std::string text;
    ASSERT_NO_THROW(text = JsonFormatter()({value("peer", std::string("ok\xff\xfe"))}));
    EXPECT_EQ(parse_json(text)["peer"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonFormatter, IndentsByFourSpaces) {
    EXPECT_EQ(JsonFormatter()({open("s"), value("v", true), close("s")}),
              "\n{\n    \"s\": {\n        \"v\": true\n    }\n}");
}

struct MalformedCase {
    const char* name;
    std::vector<StateRecord> records;
};

class MalformedReport : public ::testing::TestWithParam<MalformedCase> {};

// All four shapes, unbalanced either way, fail with the same message.
TEST_P(MalformedReport, JsonFormatterRefuses) {
    try {
        JsonFormatter()(GetParam().records);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "malformed state_table");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         MalformedReport,
                         ::testing::Values(MalformedCase{"close_at_top", {value("a", 1L), close("x")}},
                                           MalformedCase{"never_closed", {open("x"), value("a", 1L)}},
                                           MalformedCase{"inner_never_closed", {open("x"), open("y"), close("y")}},
                                           MalformedCase{"extra_close", {open("x"), close("x"), close("x")}}),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                             // The case name becomes the test name's suffix, so it must be a valid
                             // identifier.
                             return std::string(info.param.name);
                         });

// Both formatters refuse an int with the same text; the type name comes from typeid and depends on
// the compiler, so the expected text is built the same way.
TEST(StateFormatters, UnsupportedValueTypeNamesTheType) {
    const std::vector<StateRecord> records{open("s"), value("count", 3), close("s")};
    const std::string expected = std::string("invalid type held as state record value: ") + typeid(int).name();
    for (const auto& format : {std::function<std::string(const std::vector<StateRecord>&)>(JsonFormatter()),
                               std::function<std::string(const std::vector<StateRecord>&)>(IndentationFormatter())}) {
        try {
            format(records);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

// A section name is printed at the current depth and its contents four spaces deeper; a close
// record prints nothing.
TEST(IndentationFormatter, RendersTheClientReport) {
    EXPECT_EQ(IndentationFormatter()(client_report()),
              "\n"
              "TavikClient\n"
              "    status: connected\n"
              "    priority: 1\n"
              "    BasecallClient\n"
              "        m_accept_data: true\n");
}

// Doubles get six decimals, bools true or false, an empty value nothing after the colon; unlike
// the JSON rendering, a repeated name prints once per record.
TEST(IndentationFormatter, ValueTexts) {
    EXPECT_EQ(IndentationFormatter()({value("half", 0.5),
                                      value("negative", -12L),
                                      value("big", 18446744073709551615UL),
                                      value("off", false),
                                      StateRecord{Kind::value, "nothing", {}},
                                      value("same", 1L),
                                      value("same", 2L)}),
              "\nhalf: 0.500000\nnegative: -12\nbig: 18446744073709551615\noff: false\nnothing: \nsame: 1\nsame: 2\n");
}

TEST(IndentationFormatter, NumbersIgnoreTheGlobalLocale) {
    std::string text;
    {
        // Installs a global locale with a comma as decimal mark until the end of this block; the
        // test is skipped where no such locale exists.
        const tavik::test::CommaDecimalLocale comma_decimal;
        if (!comma_decimal.active()) {
            GTEST_SKIP() << comma_decimal.unavailable_reason();
        }
        text = IndentationFormatter()({value("half", 1234567.5), value("count", 1234567L),
                                       value("size", 1234567UL)});
    }
    // The comparison runs after the block, when the locale has been restored; the text shows
    // neither a decimal comma nor digit grouping.
    EXPECT_EQ(text, "\nhalf: 1234567.500000\ncount: 1234567\nsize: 1234567\n");
}

TEST(IndentationFormatter, EmptyListGivesOneLineFeed) {
    EXPECT_EQ(IndentationFormatter()({}), "\n");
}

TEST(IndentationFormatter, CloseWithoutOpenIsAnError) {
    try {
        // The message differs from JsonFormatter's for the same fault.
        IndentationFormatter()({open("a"), close("a"), close("a")});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Malformed StateTable detected while formatting.");
    }
}

TEST(IndentationFormatter, SectionLeftOpenIsNotReported) {
    // A section left open is just not closed; the JSON formatter refuses the same shape as
    // never_closed.
    EXPECT_EQ(IndentationFormatter()({open("a"), value("v", 1L)}), "\na\n    v: 1\n");
}

}  // namespace
