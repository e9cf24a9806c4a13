// The client's parameter table: types, defaults, refusal while connected or in error, the
// option map, and the one key whose wrong type throws.
#include <gtest/gtest.h>

#include <stdexcept>

#include "client_api/client_parameters.h"
#include "common/tracing/trace_domain.h"

namespace tavik {
namespace {

using vorn::data_wrappers::Metadata;

// An empty tag type that gives these tests a trace domain of their own;
// `TraceDomain<ParametersTrace>::create_trace` makes the trace that `set_params` requires.
struct ParametersTrace {};

// Each test gets a fresh `ClientParameters`, so every test starts from the defaults checked below
// and sees only the effects of its own `set` calls.
class Parameters : public ::testing::Test {
protected:
    // Makes a new trace for each call and hands back `set_params`' result unchanged. Any exception
    // from `set_params` passes straight through to the test. The status defaults to disconnected,
    // the only status these tests see accepted.
    Result set(const Metadata& params, ConnectionStatus status = ConnectionStatus::disconnected) {
        auto trace = common::diagnostics::tracing::TraceDomain<ParametersTrace>::create_trace("set_params");
        return m_params.set_params(params, status, trace);
    }

    ClientParameters m_params;
};

// The defaults: events start disabled, and pass-read timeout 0 and the empty strings are the
// values in force until a key sets them.
TEST_F(Parameters, Defaults) {
    EXPECT_EQ(m_params.client_name(), "");
    EXPECT_EQ(m_params.timeout_ms(), 2000u);
    EXPECT_EQ(m_params.server_file_load_timeout_s(), 180u);
    EXPECT_EQ(m_params.pass_read_timeout_ms(), 0u);
    EXPECT_EQ(m_params.connection_timeout_ms(), 15000u);
    EXPECT_EQ(m_params.reconnect_timeout_s(), 300u);
    EXPECT_EQ(m_params.block_size(), 256000u);
    EXPECT_EQ(m_params.max_reads_queued(), 20u);
    EXPECT_EQ(m_params.barcode_kits(), "");
    EXPECT_EQ(m_params.align_index_file(), "");
    EXPECT_EQ(m_params.bed_file(), "");
    EXPECT_EQ(m_params.minimap2_opt_string(), "");
    EXPECT_EQ(m_params.align_type(), "auto");
    EXPECT_FALSE(m_params.enable_state_data());
    EXPECT_FALSE(m_params.pair_by_channel());
    EXPECT_EQ(m_params.max_server_read_failures(), 10u);
    EXPECT_TRUE(m_params.disable_events());
    EXPECT_TRUE(m_params.options().empty());
}

// The keys are not named after their accessors: `query_timeout` sets `timeout_ms`,
// `max_message_size` sets `block_size`, `align_ref` sets `align_index_file` and
// `minimap_opt_string` sets `minimap2_opt_string`. `post_out` sets `enable_state_data`, and
// `move_and_trace_enabled` true turns `disable_events` false.
TEST_F(Parameters, EveryKeyOfItsExactTypeIsTaken) {
    Metadata params;
    params.insert("client_name", std::string("client_a"));
    params.insert("query_timeout", std::uint32_t{100});
    params.insert("server_file_load_timeout", std::uint32_t{5});
    params.insert("pass_read_timeout", std::uint32_t{7});
    params.insert("connection_timeout", std::uint32_t{900});
    params.insert("reconnect_timeout", std::uint32_t{11});
    params.insert("max_message_size", std::uint64_t{4000});
    params.insert("max_reads_queued", std::uint64_t{3});
    params.insert("barcode_kits", std::string("SBK-STD12"));
    params.insert("align_ref", std::string("/ref.mmi"));
    params.insert("bed_file", std::string("/ref.bed"));
    params.insert("minimap_opt_string", std::string("-k 15"));
    params.insert("align_type", std::string("full"));
    params.insert("post_out", true);
    params.insert("pair_by_channel", true);
    params.insert("max_server_read_failures", std::uint64_t{2});
    params.insert("move_and_trace_enabled", true);
    params.insert("min_score_barcode_front", 60.0f);  // not read by the client: only kept
    ASSERT_EQ(set(params), Result::success);
    EXPECT_EQ(m_params.client_name(), "client_a");
    EXPECT_EQ(m_params.timeout_ms(), 100u);
    EXPECT_EQ(m_params.server_file_load_timeout_s(), 5u);
    EXPECT_EQ(m_params.pass_read_timeout_ms(), 7u);
    EXPECT_EQ(m_params.connection_timeout_ms(), 900u);
    EXPECT_EQ(m_params.reconnect_timeout_s(), 11u);
    EXPECT_EQ(m_params.block_size(), 4000u);
    EXPECT_EQ(m_params.max_reads_queued(), 3u);
    EXPECT_EQ(m_params.barcode_kits(), "SBK-STD12");
    EXPECT_EQ(m_params.align_index_file(), "/ref.mmi");
    EXPECT_EQ(m_params.bed_file(), "/ref.bed");
    EXPECT_EQ(m_params.minimap2_opt_string(), "-k 15");
    EXPECT_EQ(m_params.align_type(), "full");
    EXPECT_TRUE(m_params.enable_state_data());
    EXPECT_TRUE(m_params.pair_by_channel());
    EXPECT_EQ(m_params.max_server_read_failures(), 2u);
    EXPECT_FALSE(m_params.disable_events());
    // Every key given is kept, and named barcode kits switch detection on.
    Metadata expected = params;
    expected.insert("detect_barcodes", true);
    EXPECT_TRUE(m_params.options() == expected);
}

// A value is taken only when its type matches the key's exactly. Here a signed int, a narrower
// unsigned, an int for a bool and a double for a string each leave the member at its default. The
// option map still equals the input as given, and gets no `detect_barcodes` because no kits were
// named.
TEST_F(Parameters, ValuesOfAnotherTypeAreIgnoredButKept) {
    Metadata params;
    params.insert("query_timeout", std::int32_t{100});
    params.insert("max_message_size", std::uint32_t{4000});
    params.insert("post_out", std::int32_t{1});
    params.insert("client_name", 5.0);
    ASSERT_EQ(set(params), Result::success);
    EXPECT_EQ(m_params.timeout_ms(), 2000u);
    EXPECT_EQ(m_params.block_size(), 256000u);
    EXPECT_FALSE(m_params.enable_state_data());
    EXPECT_EQ(m_params.client_name(), "");
    EXPECT_TRUE(m_params.options() == params);

    // A wider unsigned type is refused just like a narrower one: a uint64 for the uint32
    // `query_timeout` leaves 2000.
    Metadata wider;
    wider.insert("query_timeout", std::uint64_t{100});
    ASSERT_EQ(set(wider), Result::success);
    EXPECT_EQ(m_params.timeout_ms(), 2000u);
}

TEST_F(Parameters, RefusedWhileConnectedOrInError) {
    Metadata params;
    params.insert("query_timeout", std::uint32_t{100});
    // Statuses 1 to 7 run from `preparing_connection` to `error`. Each is refused with
    // `already_connected`, even `error`, and each leaves both the members and the option map
    // untouched.
    for (int status = 1; status <= 7; ++status) {
        EXPECT_EQ(set(params, static_cast<ConnectionStatus>(status)), Result::already_connected) << status;
    }
    EXPECT_EQ(m_params.timeout_ms(), 2000u);
    EXPECT_TRUE(m_params.options().empty());
    EXPECT_EQ(set(params, ConnectionStatus::disconnected), Result::success);
    EXPECT_EQ(m_params.timeout_ms(), 100u);
}

TEST_F(Parameters, MoveAndTraceEnabledMustBeABool) {
    Metadata enable;
    enable.insert("move_and_trace_enabled", true);
    ASSERT_EQ(set(enable), Result::success);
    EXPECT_FALSE(m_params.disable_events());
    // Leaving the key out does not reset it, so `disable_events` keeps the value set by the call
    // before.
    ASSERT_EQ(set(Metadata()), Result::success);  // absent: unchanged
    EXPECT_FALSE(m_params.disable_events());

    Metadata wrong;
    wrong.insert("query_timeout", std::uint32_t{123});
    wrong.insert("move_and_trace_enabled", std::int32_t{0});
    // A wrong type for this key throws `std::out_of_range`, and its message says "not found" even
    // though the key is present. `query_timeout`, inserted before it, has already been taken by
    // then.
    try {
        set(wrong);
        ADD_FAILURE();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "Key 'move_and_trace_enabled' not found.");
    }
    // The members before it are taken; the option map is not updated.
    EXPECT_EQ(m_params.timeout_ms(), 123u);
    EXPECT_FALSE(m_params.disable_events());
    // The map is written only after every member has been read, so an exception leaves it as it
    // was: here still empty of `query_timeout`.
    EXPECT_FALSE(m_params.options().exists("query_timeout"));
}

// Detection stays switched on after a later `set` with no keys, and that set keeps `barcode_kits`
// in the map as well.
TEST_F(Parameters, BarcodeDetectionStaysOnAndConnectAddsItsOptions) {
    Metadata kits;
    kits.insert("barcode_kits", std::string("SBK-STD12"));
    ASSERT_EQ(set(kits), Result::success);
    ASSERT_EQ(set(Metadata()), Result::success);
    bool* detect = nullptr;
    // `extract` sets `detect` to point at the bool stored in the map.
    ASSERT_TRUE(m_params.options().extract("detect_barcodes", detect));
    EXPECT_TRUE(*detect);
    EXPECT_EQ(m_params.options().get_as_string("barcode_kits"), "SBK-STD12");

    // An empty path adds no key: the reference is added and `bed_file` is not.
    m_params.add_connection_options("/abs/ref.mmi", "");
    EXPECT_EQ(m_params.options().get_as_string("align_ref"), "/abs/ref.mmi");
    EXPECT_FALSE(m_params.options().exists("bed_file"));

    // A separate object that never had kits named, so its `detect_barcodes` is decided by that
    // absence.
    ClientParameters plain;
    Metadata caller;
    caller.insert("detect_barcodes", true);
    auto trace = common::diagnostics::tracing::TraceDomain<ParametersTrace>::create_trace("set_params");
    ASSERT_EQ(plain.set_params(caller, ConnectionStatus::disconnected, trace), Result::success);
    plain.add_connection_options("", "/abs/ref.bed");
    // A caller's "detect_barcodes" gives way to the kits actually named.
    ASSERT_TRUE(plain.options().extract("detect_barcodes", detect));
    EXPECT_FALSE(*detect);
    EXPECT_EQ(plain.options().get_as_string("barcode_kits"), "");
    EXPECT_EQ(plain.options().get_as_string("bed_file"), "/abs/ref.bed");
    EXPECT_FALSE(plain.options().exists("align_ref"));
}

}  // namespace
}  // namespace tavik
