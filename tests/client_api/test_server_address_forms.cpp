// The forms of a server address the exported client is given, end to end against the stand-in
// server: "host:port" and a full ZeroMQ endpoint "tcp://host:port" both reach it, for the
// client's connection and for a one-shot query alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "tavik/server_query.h"
#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"

namespace {

using client_test::CONFIG;
using client_test::Standin;
using tavik::ConnectionStatus;
using tavik::Result;
using tavik::TavikClient;

struct AddressForm {
    const char* name;
    /// What precedes "127.0.0.1:<port>" in the address.
    const char* scheme;
};

void PrintTo(const AddressForm& form, std::ostream* out) { *out << form.name; }

class ServerAddressForms : public ::testing::TestWithParam<AddressForm> {
protected:
    std::string address() const { return GetParam().scheme + m_standin.address(); }

    Standin m_standin;
};

TEST_P(ServerAddressForms, ClientConnects) {
    TavikClient client(address(), CONFIG, "", false);
    ASSERT_EQ(client.set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client.connect(), Result::success) << address() << ": " << client.get_error_message();
    EXPECT_EQ(client.get_status(), ConnectionStatus::connected);
    EXPECT_EQ(m_standin.server().requests().count("CONNECT"), 1U);
    tavik::ConnectedServerInfo info;
    ASSERT_EQ(client.get_connected_server_info(info), Result::success);
    EXPECT_FALSE(info.client_uid.empty());
    EXPECT_EQ(client.disconnect(), Result::success);
}

TEST_P(ServerAddressForms, OneShotQueryIsAnswered) {
    const auto timeout = static_cast<std::uint32_t>(tavik::test::scaled(std::chrono::milliseconds(2500)).count());
    tavik::server_query::ServerStatistics stats;
    ASSERT_EQ(tavik::server_query::get_server_statistics(stats, address(), timeout), Result::success) << address();
    EXPECT_EQ(m_standin.server().requests().count("GET_STATISTICS"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ServerAddressForms,
                         ::testing::Values(AddressForm{"host_and_port", ""},
                                           AddressForm{"tcp_endpoint", "tcp://"}),
                         [](const ::testing::TestParamInfo<AddressForm>& info) { return info.param.name; });

}  // namespace
