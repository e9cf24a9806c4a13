/*
 * Checks, in a forked child, that a client made by the parent answers every call at once as an
 * unconnected client that cannot connect. inherited_client_answers folds each expected result into
 * one flag, so most later calls are skipped once a check fails, and also requires the whole run to
 * end within the given bound.
 */
#include "tests/client_api/fork_checks.h"

#include <string>
#include <vector>

#include "tests/client_api/client_fixtures.h"
#include "tests/support/wait.h"

namespace fork_checks {

namespace {

constexpr std::uint64_t SAMPLES = 2000;

}  // namespace

std::chrono::milliseconds scaled_ms(int ms) { return tavik::test::scaled(std::chrono::milliseconds(ms)); }

std::chrono::milliseconds step_wait() { return scaled_ms(30000); }

bool inherited_client_answers(tavik::TavikClient& client, std::uint64_t tag, std::chrono::milliseconds prompt) {
    using tavik::PassReadResult;
    using tavik::Result;
    // Timing starts before the first call so the final bound covers every call.
    const auto start = std::chrono::steady_clock::now();
    bool holds = client.get_status() == tavik::ConnectionStatus::disconnected && client.get_error_message().empty();
    tavik::Read read = client_test::make_read(tag, SAMPLES);
    holds = holds && client.pass_read(read, 1) == PassReadResult::not_accepting_reads;
    std::vector<tavik::Read> reads;
    reads.push_back(client_test::make_read(tag + 1, SAMPLES));
    // A refused pass_reads must leave its one read in the vector.
    holds = holds && client.pass_reads(reads, 1) == PassReadResult::not_accepting_reads && reads.size() == 1;
    std::vector<std::vector<tavik::Read>> completed;
    // Called outside the && chain, like no_more_data, so both run even after a failed check.
    client.get_completed_reads(completed);
    holds = holds && completed.empty() && client.num_completed_reads() == 0;
    client.no_more_data();
    holds = holds && client.finish(1) == Result::no_connection && client.disconnect() == Result::no_connection;
    std::string header;
    tavik::ConnectedServerInfo info;
    vorn::data_wrappers::Metadata config;
    holds = holds && client.get_alignment_sam_header(header) == Result::no_connection &&
            client.get_connected_server_info(info) == Result::no_connection &&
            client.get_basecalling_config(config) == Result::no_connection;
    // Unlike the queries, every setter and connect must fail outright rather than report
    // no_connection.
    holds = holds && client.set_params(client_test::test_params()) == Result::failed &&
            client.set_priority(tavik::Read::HIGH_PRIORITY) == Result::failed &&
            client.set_callback_function(nullptr) == Result::failed &&
            client.set_state_change_handler(nullptr) == Result::failed && client.connect() == Result::failed;
    // The child's report holds its own clients only: the inherited ones belong to the parent.
    holds = holds && client.get_internal_state().find("TavikClient") == std::string::npos;
    // Passing every check is not enough: a call that waited out a time-out pushes the total past
    // prompt and fails.
    return holds && std::chrono::steady_clock::now() - start < prompt;
}

}  // namespace fork_checks
