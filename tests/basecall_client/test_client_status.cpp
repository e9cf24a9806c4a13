// Texts of the connection statuses, error codes and error states.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "basecall_client/client_status.h"
#include "basecall_client/connection_error.h"
#include "basecall_client/error_state.h"

namespace basecall_service {
namespace {

// to_string and operator<< must give the same name for every status.
TEST(ClientStatusText, EveryStatusReadsAsItsName) {
    const std::vector<std::pair<ClientStatus, std::string>> names = {
        {ClientStatus::disconnected, "disconnected"},
        {ClientStatus::preparing_connection, "preparing_connection"},
        {ClientStatus::loading_config, "loading_config"},
        {ClientStatus::loading_alignment_index, "loading_alignment_index"},
        {ClientStatus::loading_bed_file, "loading_bed_file"},
        {ClientStatus::connecting, "connecting"},
        {ClientStatus::connected, "connected"},
        {ClientStatus::error, "error"},
    };
    for (const auto& [status, name] : names) {
        EXPECT_EQ(to_string(status), name);
        std::ostringstream out;
        out << status;
        EXPECT_EQ(out.str(), name);
    }
}

// Walks the raw values 0 to 12, so the list must follow the enum's numbering: value 3 must read
// timed_out, and value 12 must read failed.
TEST(ClientStatusText, EveryErrorCodeReadsAsItsName) {
    const std::vector<std::string> names = {
        "no_error",           "bad_request",           "bad_reply",
        "timed_out",          "invalid_response",      "basecall_config_unavailable",
        "barcode_kit_unavailable", "align_index_unavailable", "bed_file_unavailable",
        "align_index_no_seq", "invalid_aligner_options", "file_load_timeout",
        "failed",
    };
    for (std::size_t value = 0; value < names.size(); ++value) {
        const auto code = static_cast<ConnectionError>(value);
        EXPECT_EQ(to_string(code), names[value]);
        std::ostringstream out;
        out << code;
        EXPECT_EQ(out.str(), names[value]);
    }
}

// The text of the std::runtime_error that `action` throws; empty when it throws none.
std::string runtime_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(ClientStatusText, ValuesOutsideTheirEnumThrow) {
    // 8 and 13 are one past the last values the tests above name: eight statuses and error codes 0
    // to 12.
    EXPECT_EQ(runtime_error_of([] { to_string(static_cast<ClientStatus>(8)); }), "unrecognised ClientStatus value");
    EXPECT_EQ(runtime_error_of([] { to_string(static_cast<ConnectionError>(13)); }),
              "unrecognised ConnectionError value");
    // The text of an ErrorState includes the text of its code, so an unknown code throws here as
    // well.
    EXPECT_EQ(runtime_error_of([] { to_string(ErrorState{static_cast<ConnectionError>(13), "x"}); }),
              "unrecognised ConnectionError value");
    // An unknown target status makes transition_description throw rather than return a
    // description.
    EXPECT_EQ(runtime_error_of([] { transition_description(ClientStatus::error, static_cast<ClientStatus>(8)); }),
              "unrecognised ClientStatus value");
}

TEST(ClientStatusText, ErrorStateReadsAsBracketedCodeAndMessage) {
    // The error state reads as "[code] message"; an empty message leaves the trailing space.
    EXPECT_EQ(to_string(ErrorState{}), "[no_error] ");
    EXPECT_EQ(to_string(ErrorState{ConnectionError::timed_out, "x"}), "[timed_out] x");
    std::ostringstream out;
    out << ErrorState{ConnectionError::file_load_timeout, "slow"};
    EXPECT_EQ(out.str(), "[file_load_timeout] slow");
}

TEST(ClientStatusText, RefusedChangeIsDescribedByBothNames) {
    // The expected text is exactly what the library returns. It is the same text the contract
    // report carries when a change is refused.
    EXPECT_EQ(transition_description(ClientStatus::loading_config, ClientStatus::loading_bed_file),
              "State transtion 'loading_config' to 'loading_bed_file'");
}

}  // namespace
}  // namespace basecall_service
