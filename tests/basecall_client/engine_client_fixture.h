#pragma once
// Test helpers for the engine client end to end: an engine connected to a stand-in server, the
// collection of completed reads with a bounded wait, and the check of a returned read against
// the call the stand-in's basecaller makes of the read itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>


#include "basecall_client/basecall_client.h"
#include "basecall_client/read_processing_protocol.h"
#include "standin_server/deterministic_call.h"
#include "tests/basecall_client/engine_test_settings.h"
#include "tests/basecall_client/read_fixtures.h"
#include "tests/basecall_client/standin_fixture.h"
#include "tests/support/wait.h"

namespace engine_test {

struct EngineSettings {
    std::uint64_t block_size = 256000;
    std::uint64_t max_reads_queued = 100;
    std::uint64_t max_read_failures = 10;
    std::chrono::seconds reconnect_timeout{60};
    /// The pause before the end-of-data message; unset: the engine's own.
    std::optional<std::chrono::milliseconds> no_more_data_wait;
    std::uint32_t poll_timeout_ms = POLL_TIMEOUT_MS;
    void (*thread_start_callback)() = nullptr;
};

/// An engine client with its own read exchange (so that a test can shorten the end-of-data wait).
struct Engine {
    explicit Engine(const EngineSettings& settings = {})
        : exchange(std::make_shared<basecall_service::ReadProcessingProtocol>()),
          client(std::make_unique<basecall_service::BasecallClient>(settings.block_size, settings.max_reads_queued,
                                                                     settings.max_read_failures, false, false,
                                                                     settings.thread_start_callback)),
          poll_timeout_ms(settings.poll_timeout_ms) {
        if (settings.no_more_data_wait) {
            exchange->set_no_more_data_wait(*settings.no_more_data_wait);
        }
        client->set_read_processing_protocol(exchange);
        client->set_reconnect_timeout(settings.reconnect_timeout);
    }

    void connect(const std::string& address) { client->connect(address, poll_timeout_ms, 30, connection_request()); }

    basecall_service::ClientStatus status() const { return client->get_connection_state().get_status(); }

    /// Collects completed reads until `count` have come back in all or the generous wait passes.
    interfaces::ReadList collect(std::size_t count) {
        interfaces::ReadList out;
        tavik::test::wait_for(tavik::test::generous_wait(), [&] {
            client->get_completed_reads(out, interfaces::ReadPriority{});
            if (out.size() < count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return out.size() >= count;
        }, "completed reads");
        return out;
    }

    std::shared_ptr<basecall_service::ReadProcessingProtocol> exchange;
    std::unique_ptr<basecall_service::BasecallClient> client;
    std::uint32_t poll_timeout_ms;
};

/// Makes the stand-in accept connections and answer no request at all.
inline void silence(StandinFixture& server) {
    auto every = fault("*", standin_server::FaultAction::no_reply);
    every.times = 0;
    server.server().add_fault(every);
}

/// The reads about to be passed, as tally() takes them: tag -> samples.
inline std::map<std::uint64_t, std::uint64_t> passed_lengths(const interfaces::ReadList& reads) {
    std::map<std::uint64_t, std::uint64_t> passed;
    for (const auto& read : reads) {
        passed[read->read_tag] = read->datasets.at(dataset::raw_data).get_size();
    }
    return passed;
}

/// True when the read came back with results (the server's sequence).
inline bool has_call(const interfaces::ReadHolder& read) { return read.datasets.count(dataset::sequence) != 0; }

/// The call the stand-in's fast configuration makes of the read with this tag and length.
inline standin_server::CalledRead expected_call(std::uint64_t read_tag, std::uint64_t samples) {
    std::vector<std::int16_t> signal(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        signal[i] = basecall_test::sample_of(read_tag, i);
    }
    standin_server::CallSettings settings;
    settings.model_stride = 5;
    // The digitiser values every test read carries (read_fixtures.h).
    const standin_server::Calibration calibration{4.5f, 0.25f};
    return standin_server::call_read(basecall_test::read_id_of(read_tag), calibration, signal, settings);
}

inline std::string text_dataset(const interfaces::ReadHolder& read, dataset key) {
    const auto found = read.datasets.find(key);
    if (found == read.datasets.end()) {
        return {};
    }
    return found->second.get_string();
}

/// Tallies of one run: how each passed read came back.
struct Tally {
    std::size_t with_results = 0;
    std::size_t unprocessed = 0;
    std::size_t duplicated = 0;
    std::size_t mismatched = 0;
    std::size_t unknown = 0;
};

/// Checks the returned reads against the passed ones (tag -> samples): each exactly once, and
/// each result the call of its own read.
inline Tally tally(const interfaces::ReadList& reads, const std::map<std::uint64_t, std::uint64_t>& passed) {
    Tally result;
    std::map<std::uint64_t, int> seen;
    for (const auto& read : reads) {
        const auto found = passed.find(read->read_tag);
        if (found == passed.end()) {
            ++result.unknown;
            continue;
        }
        if (++seen[read->read_tag] > 1) {
            ++result.duplicated;
            continue;
        }
        if (!has_call(*read)) {
            ++result.unprocessed;
            continue;
        }
        const auto call = expected_call(found->first, found->second);
        if (text_dataset(*read, dataset::sequence) != call.sequence ||
            text_dataset(*read, dataset::qstring) != call.qstring) {
            ++result.mismatched;
            continue;
        }
        ++result.with_results;
    }
    return result;
}

}  // namespace engine_test
