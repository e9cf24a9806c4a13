// The exported codes with their texts, the translation of the engine's outcomes, and the
// versions the library reports.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "client_api/code_translation.h"
#include "tavik/read.h"
#include "tavik/result_codes.h"
#include "tavik/tavik_client.h"

namespace tavik {
namespace {

// `names[i]` is the text expected for value `i`, counting from 0, checked through both `to_string`
// and `operator<<`. Then the first value past the list and -1 must throw `std::runtime_error` with
// the message `unrecognised`. For example, Result lists 16 names, so 16 and -1 must throw.
template <typename Enum>
void expect_texts(const std::vector<std::string>& names, const std::string& unrecognised) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto value = static_cast<Enum>(i);
        EXPECT_EQ(to_string(value), names[i]);
        std::ostringstream out;
        out << value;
        EXPECT_EQ(out.str(), names[i]);
    }
    for (const int outside : {static_cast<int>(names.size()), -1}) {
        try {
            to_string(static_cast<Enum>(outside));
            ADD_FAILURE() << "no exception for " << outside;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), unrecognised);
        }
        std::ostringstream out;
        // The stream must stay empty: a throwing `operator<<` writes nothing before it fails.
        EXPECT_THROW(out << static_cast<Enum>(outside), std::runtime_error);
        EXPECT_EQ(out.str(), "");
    }
}

TEST(Codes, ResultTextsAndTheFirstValueOutside) {
    expect_texts<Result>({"success", "no_connection", "already_connected", "not_ready", "timed_out",
                          "invalid_response", "basecall_config_unavailable", "barcode_kit_unavailable",
                          "align_index_unavailable", "bed_file_unavailable", "align_index_no_seq",
                          "file_load_timeout", "failed", "bad_request", "bad_reply", "invalid_aligner_options"},
                         "unrecognised Result value");
}

// Eight statuses, 0 for `disconnected` through 7 for `error`. The parameter test refuses 1 to 7 by
// these same numbers.
TEST(Codes, ConnectionStatusTextsAndTheFirstValueOutside) {
    expect_texts<ConnectionStatus>({"disconnected", "preparing_connection", "loading_config",
                                    "loading_alignment_index", "loading_bed_file", "connecting", "connected",
                                    "error"},
                                   "unrecognised connection status");
}

TEST(Codes, PassReadResultTextsAndTheFirstValueOutside) {
    expect_texts<PassReadResult>({"success", "not_accepting_reads", "queue_full", "bad_read"},
                                 "unrecognised PassReadResult");
}

// Priorities have no throwing path: any value outside the three named ones, such as -1 or 3, gets
// a fixed text instead.
TEST(Codes, PriorityTextsNeverThrow) {
    EXPECT_EQ(to_string(Read::HIGH_PRIORITY), "HIGH_PRIORITY");
    EXPECT_EQ(to_string(Read::MEDIUM_PRIORITY), "MEDIUM_PRIORITY");
    EXPECT_EQ(to_string(Read::LOW_PRIORITY), "LOW_PRIORITY");
    EXPECT_EQ(to_string(static_cast<Read::Priority>(-1)), "invalid_priority_value");
    EXPECT_EQ(to_string(static_cast<Read::Priority>(3)), "invalid_priority_value");
}

// The engine's statuses 0 to 7 carry over with the same number and the same text, and 8 is the
// first to throw.
TEST(Translation, EngineStatusesKeepTheirNumbersUpToError) {
    for (std::uint32_t value = 0; value <= 7; ++value) {
        EXPECT_EQ(static_cast<std::uint32_t>(to_connection_status(static_cast<basecall_service::ClientStatus>(value))),
                  value);
        // Both enumerations agree on the names, too.
        EXPECT_EQ(to_string(to_connection_status(static_cast<basecall_service::ClientStatus>(value))),
                  basecall_service::to_string(static_cast<basecall_service::ClientStatus>(value)));
    }
    try {
        to_connection_status(static_cast<basecall_service::ClientStatus>(8));
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "unrecognised basecall_service::ClientStatus value");
    }
}

// The engine's error codes 1 to 12 map to the Result with the same text, even where the numbers
// differ. `no_error` becomes `success`, and 13 is the first code to throw.
TEST(Translation, EveryConnectionErrorBecomesTheResultOfTheSameName) {
    EXPECT_EQ(to_result(basecall_service::ConnectionError::no_error), Result::success);
    EXPECT_EQ(to_result(basecall_service::ConnectionError::timed_out), Result::timed_out);
    EXPECT_EQ(to_result(basecall_service::ConnectionError::invalid_aligner_options), Result::invalid_aligner_options);
    for (std::uint32_t value = 1; value <= 12; ++value) {
        const auto code = static_cast<basecall_service::ConnectionError>(value);
        EXPECT_EQ(to_string(to_result(code)), basecall_service::to_string(code));
    }
    try {
        to_result(static_cast<basecall_service::ConnectionError>(13));
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "unrecognised ConnectionError value");
    }
}

TEST(Versions, FixedNumbersAndTexts) {
    const struct {
        VersionTag tag;
        int major, minor, patch;
        const char* text;
    } cases[] = {
        {TavikClient::get_data_wrappers_version(), 1, 1, 0, "1.1.0"},
        {TavikClient::get_api_version(), 7, 1, 0, "7.1.0"},
        {TavikClient::get_protocol_version(), 16, 0, 0, "16.0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tag.major, c.major);
        EXPECT_EQ(c.tag.minor, c.minor);
        EXPECT_EQ(c.tag.patch, c.patch);
        EXPECT_EQ(c.tag.text, c.text);
    }
}

// The text is 16 characters long: "7.2.15+" takes 7, and the search from index 7 finds no
// character outside lowercase hex. So the remaining 9 characters are all hex digits.
TEST(Versions, SoftwareVersionCarriesTheBuildIdentifier) {
    const VersionTag version = TavikClient::get_software_version();
    EXPECT_EQ(version.major, 7);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.patch, 15);
    ASSERT_EQ(version.text.size(), 16u);
    EXPECT_EQ(version.text.substr(0, 7), "7.2.15+");
    EXPECT_EQ(version.text.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

// The constructor builds the text from the three numbers, so a negative part keeps its minus sign.
TEST(Versions, NegativeNumbersAreWrittenWithTheirSign) {
    EXPECT_EQ(VersionTag(-1, 0, 12).text, "-1.0.12");
}

}  // namespace
}  // namespace tavik
