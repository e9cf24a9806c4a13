// Soak run of the engine client: 100,000 reads (single-block, multi-block and batched) through
// the engine against the stand-in server while faults are injected throughout: server
// restarts, dropped and delayed replies, NOT_READY for pushes and lost-read reports. Every
// returned read is checked against the call the stand-in makes of the read itself.
//
// Faults come with progress, one every FAULT_EVERY reads passed (every 25th a restart), so that
// they run throughout however fast the machine is. Each one that leaves a request unanswered
// costs the engine its poll time-outs and a reconnection: the soak sets a short poll time-out
// (four polls of POLL_TIMEOUT_MS, still longer than the longest injected delay) to keep that
// cost small.
//
// Usage: bench_engine_soak [reads]   (default 100000)
// Prints, last: reads passed, returned with results, returned unprocessed, lost, duplicated and
// mismatched. Exits 1 when any read is lost, duplicated or mismatched.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "tests/basecall_client/engine_client_fixture.h"

namespace {

using standin_server::FaultAction;
using standin_server::FaultRule;

constexpr std::uint64_t LONG_WAIT_MS = 600000;
constexpr std::uint32_t POLL_TIMEOUT_MS = 60;
constexpr std::uint64_t FAULT_EVERY = 200;
constexpr int RESTART_EVERY = 25;
const std::uint64_t LENGTHS[] = {400, 1500, 4500, 900};

FaultRule random_fault(std::mt19937& random) {
    FaultRule rule;
    rule.first = 1 + random() % 40;
    switch (random() % 6) {
    case 0: rule.kind = "GET_FIRST_CALLED_BLOCK"; rule.action = FaultAction::no_reply; break;
    case 1: rule.kind = "PASS_FIRST_RAW_BLOCK"; rule.action = FaultAction::no_reply; break;
    case 2:
        rule.kind = "*";
        rule.action = FaultAction::delay;
        rule.delay_ms = 50 + random() % 100;
        break;
    case 3:
        rule.kind = random() % 2 ? "PASS_FIRST_RAW_BLOCK" : "PASS_READ_BATCH";
        rule.action = FaultAction::wrong_kind;
        rule.reply_kind = "NOT_READY";
        rule.times = 1 + random() % 5;
        break;
    case 4: rule.kind = "GET_FIRST_CALLED_BLOCK"; rule.action = FaultAction::none_pending_lost; break;
    default: rule.kind = "GET_NEXT_CALLED_BLOCK"; rule.action = FaultAction::no_reply; break;
    }
    return rule;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.called_block_steps = 300;  // longer reads come back in several called blocks
    engine_test::StandinFixture server(scenario);
    engine_test::EngineSettings settings;
    settings.block_size = 2000;
    settings.max_reads_queued = 200;
    settings.poll_timeout_ms = POLL_TIMEOUT_MS;
    settings.reconnect_timeout = std::chrono::seconds(60);
    settings.no_more_data_wait = std::chrono::milliseconds(100);
    engine_test::Engine engine(settings);
    engine.connect(server.address());
    if (engine.status() != basecall_service::ClientStatus::connected) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }

    std::map<std::uint64_t, std::uint64_t> passed;
    for (std::uint64_t tag = 1; tag <= total; ++tag) {
        passed[tag] = LENGTHS[tag % 4];
    }
    std::atomic<bool> producing{true};
    std::atomic<std::uint64_t> produced{0};
    std::thread producer([&] {
        std::uint64_t tag = 1;
        while (tag <= total) {
            if (tag % 5 == 0) {
                interfaces::ReadList list;
                for (int i = 0; i < 20 && tag <= total; ++i, ++tag) {
                    list.push_back(basecall_test::make_read_ptr(tag, 400));
                    passed[tag] = 400;
                }
                engine.client->pass_reads(list, LONG_WAIT_MS);
            } else {
                auto read = basecall_test::make_read(tag, passed[tag]);
                engine.client->pass_read(read, LONG_WAIT_MS);
                ++tag;
            }
            produced = tag - 1;
        }
        producing = false;
    });
    // `passed` is complete once the producer is done; the tally reads it only then.

    int faults_added = 0;
    int restarts = 0;
    std::thread faults([&] {
        std::mt19937 random(20261214);
        std::uint64_t next = FAULT_EVERY;
        while (producing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (produced < next) {
                continue;
            }
            next += FAULT_EVERY;
            if (++faults_added % RESTART_EVERY == 0) {
                server.server().restart();
                ++restarts;
            } else {
                server.server().add_fault(random_fault(random));
            }
        }
    });

    interfaces::ReadList out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (std::chrono::steady_clock::now() < deadline &&
           (producing || out.size() < total) && engine.client->connection_status_is_active()) {
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    producer.join();
    faults.join();
    server.server().clear_faults();
    engine.client->finish_by(0);
    engine.client->get_completed_reads(out, interfaces::ReadPriority{});

    const engine_test::Tally tally = engine_test::tally(out, passed);
    const std::size_t returned = tally.with_results + tally.unprocessed;
    const std::size_t lost = total - returned;
    std::fprintf(stderr, "faults injected: %d (%d restarts)\n", faults_added, restarts);
    std::printf("passed %llu, with results %zu, unprocessed %zu, lost %zu, duplicated %zu, mismatched %zu\n",
                static_cast<unsigned long long>(total), tally.with_results, tally.unprocessed, lost,
                tally.duplicated, tally.mismatched + tally.unknown);
    return lost == 0 && tally.duplicated == 0 && tally.mismatched + tally.unknown == 0 ? 0 : 1;
}
