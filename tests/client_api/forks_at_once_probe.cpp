// forks_at_once_probe: threads of a process that uses the shared library, as a program built
// against the installed package does, fork at the same moment, again and again.
//
//   forks_at_once_probe SERVER
//
// A client is connected (and warns of bad reads); four threads fork together, round after round,
// and each child ends at once. Then a refused read's warning, a fork and a disconnect must each
// return at once: a fork once gave back a lock that another fork had taken, after which every
// log record waited for ever and every fork waited out the fork handling's bound.
// Says each check on standard output; exit code 0 when all held, 1 when one failed (at once, if
// a call hung), 2 on misuse.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <data_wrappers/data_view.h>
#include <data_wrappers/metadata.h>
#include <interfaces/dataset.h>
#include <tavik/tavik_client.h>

#include "tests/support/bounded_call.h"
#include "tests/support/child_end.h"
#include "tests/support/probe_report.h"

namespace {

using tavik::test::probe::check;
using tavik::test::probe::ms_since;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int THREADS = 4;
constexpr int ROUNDS = 25;
/// Longest a fork, a warning or a disconnect may take here; far below a hung call's for ever.
constexpr milliseconds PROMPT{1000};
/// Longest a child that ends at once may take to be reaped, on a busy machine.
constexpr milliseconds CHILD_WAIT{10000};

/// Forks a child that ends at once; how long the fork took, or -1 when the child did not end
/// with 0 within CHILD_WAIT.
long timed_quiet_fork() {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    const long took = ms_since(start);
    return tavik::test::wait_for_child(child, CHILD_WAIT) == 0 ? took : -1;
}

/// Checks that `call` returns within ten times PROMPT; one that hangs ends the probe at once,
/// failed (its thread cannot be joined).
void check_returns(const std::function<void()>& call, const std::string& what) {
    tavik::test::returns_within(PROMPT * 10, call, what);
    check(true, what);
}

tavik::Read refused_read(std::uint64_t tag) {
    // No digitiser offset: refused, with a warning.
    tavik::Read read;
    read.set_read_tag(tag);
    read.get_metadata().insert("read_id", "refused-" + std::to_string(tag));
    read.get_metadata().insert("daq_scaling", 0.25f);
    std::vector<std::int16_t> samples(100, 1);
    read.get_datasets().emplace(dataset::raw_data, vorn::data_wrappers::DataView(samples, true));
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: forks_at_once_probe SERVER\n";
        return 2;
    }
    tavik::TavikClient client(argv[1], "dna_standin_fast", "", true);
    vorn::data_wrappers::Metadata params;
    params.insert("client_name", std::string("forks_at_once"));
    client.set_params(params);
    check(client.connect() == tavik::Result::success, "connected");

    std::atomic<int> arrived{0};
    std::atomic<bool> slow{false};
    std::atomic<int> failed_children{0};
    std::vector<std::thread> forking;
    for (int i = 0; i < THREADS; ++i) {
        forking.emplace_back([&] {
            // Every round the threads fork at the same moment; the first slow fork ends the rounds.
            for (int round = 1; round <= ROUNDS && !slow; ++round) {
                ++arrived;
                while (arrived < round * THREADS && !slow) {
                }
                const long took = timed_quiet_fork();
                failed_children += took < 0 ? 1 : 0;
                if (took >= PROMPT.count()) {
                    slow = true;
                }
            }
        });
    }
    for (auto& thread : forking) {
        thread.join();
    }
    check(failed_children == 0, "every child of the forks at once ended with 0");
    check(!slow, "every fork at once was prompt");
    check_returns(
            [&client] {
                tavik::Read read = refused_read(1);
                client.pass_read(read, 10);
            },
            "a refused read's warning is written after the forks at once");
    const long took = timed_quiet_fork();
    check(took >= 0 && took < PROMPT.count(), "a fork after them is prompt (" + std::to_string(took) + " ms)");
    check_returns([&client] { client.disconnect(); }, "a disconnect after them returns");
    return tavik::test::probe::exit_code();
}
