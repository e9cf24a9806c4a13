// The exported C++ client's read throughput against a running basecall server: the baseline
// that bench/python_module.py holds tavik_pyclient against. Both sides make the same reads
// (read_signal below and its copy in the script), set the same parameters and run the same
// shape: one thread passes the reads, the main thread collects the called reads.
//
// Usage: bench_client_api_reads ADDRESS SAMPLES READS one|batched
//   one: every read by pass_read; batched: lists of LIST_SIZE reads by pass_reads.
// Prints "seconds S cpu C": the time from the first read passed to the last read collected, and
// the process's processor time over it (the reads are made before; the connection is made and
// a few reads are sent untimed before, and it is ended after). Exits 1 when the client
// fails or a read does not come back within the wait.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <tavik/tavik_client.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "interfaces/dataset.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t LIST_SIZE = 64;
constexpr std::uint32_t PASS_WAIT_MS = 600000;
constexpr auto COLLECT_WAIT = std::chrono::minutes(10);
constexpr std::uint64_t WARM_UP_READS = 8;

// Sample i of the read tagged `tag`; the script computes the same.
std::vector<std::int16_t> read_signal(std::uint64_t tag, std::uint64_t samples) {
    std::vector<std::int16_t> signal(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        signal[i] = static_cast<std::int16_t>(static_cast<std::int64_t>((i * 7919 + tag * 104729) % 65536) - 32768);
    }
    return signal;
}

// Reads tagged first_tag, first_tag + 1, ...
std::vector<tavik::Read> make_reads(std::uint64_t first_tag, std::uint64_t count, std::uint64_t samples) {
    std::vector<tavik::Read> reads(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t tag = first_tag + i;
        tavik::Read& read = reads[i];
        read.set_read_tag(tag);
        std::vector<std::int16_t> signal = read_signal(tag, samples);
        read.get_datasets().emplace(dataset::raw_data, vorn::data_wrappers::DataView(signal, true));
        read.get_metadata().insert("read_id", "bench-" + std::to_string(tag));
        read.get_metadata().insert("daq_offset", 4.5f);
        read.get_metadata().insert("daq_scaling", 0.25f);
    }
    return reads;
}

bool pass_all(tavik::TavikClient& client, std::vector<tavik::Read>& reads, bool batched) {
    if (!batched) {
        return std::all_of(reads.begin(), reads.end(), [&](tavik::Read& read) {
            return client.pass_read(read, PASS_WAIT_MS) == tavik::PassReadResult::success;
        });
    }
    for (std::size_t first = 0; first < reads.size(); first += LIST_SIZE) {
        const std::size_t last = std::min(reads.size(), first + LIST_SIZE);
        std::vector<tavik::Read> list(std::make_move_iterator(reads.begin() + static_cast<std::ptrdiff_t>(first)),
                                      std::make_move_iterator(reads.begin() + static_cast<std::ptrdiff_t>(last)));
        if (client.pass_reads(list, PASS_WAIT_MS) != tavik::PassReadResult::success) {
            return false;
        }
    }
    return true;
}

struct Timing {
    double seconds = 0.0;
    double cpu_seconds = 0.0;  // the whole process's, over the same span
    bool passed = true;
    std::uint64_t collected = 0;
};

// One thread passes the reads while this one collects the called reads.
Timing pass_and_collect(tavik::TavikClient& client, std::vector<tavik::Read>& reads, bool batched) {
    Timing timing;
    const auto start = Clock::now();
    const std::clock_t cpu_start = std::clock();
    std::atomic<bool> passed{true};
    std::thread producer([&] { passed = pass_all(client, reads, batched); });
    while (timing.collected < reads.size() && passed && Clock::now() - start < COLLECT_WAIT) {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        for (const auto& group : groups) {
            timing.collected += group.size();
        }
        if (groups.empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    timing.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    producer.join();
    timing.passed = passed;
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::string(argv[4]) != "one" && std::string(argv[4]) != "batched")) {
        std::fprintf(stderr, "usage: bench_client_api_reads ADDRESS SAMPLES READS one|batched\n");
        return 2;
    }
    const std::uint64_t samples = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
    const bool batched = std::string(argv[4]) == "batched";

    tavik::TavikClient client(argv[1], "dna_standin_fast", "", false);
    vorn::data_wrappers::Metadata params;
    params.insert("client_name", std::string("bench"));
    params.insert("query_timeout", std::uint32_t{10000});
    params.insert("reconnect_timeout", std::uint32_t{0});
    params.insert("max_reads_queued", std::uint64_t{100});
    if (client.set_params(params) != tavik::Result::success || client.connect() != tavik::Result::success) {
        std::fprintf(stderr, "connect: %s\n", client.get_error_message().c_str());
        return 1;
    }
    // A few reads first, untimed, so that both sides run with warm allocators and connections.
    std::vector<tavik::Read> warm_up = make_reads(count + 1, std::min<std::uint64_t>(count, WARM_UP_READS), samples);
    std::vector<tavik::Read> reads = make_reads(1, count, samples);
    const Timing warm = pass_and_collect(client, warm_up, batched);
    Timing timed;
    bool complete = warm.passed && warm.collected == warm_up.size();
    if (complete) {
        timed = pass_and_collect(client, reads, batched);
        complete = timed.passed && timed.collected == count;
    }
    client.disconnect();
    if (!complete) {
        std::fprintf(stderr, "a read was refused or did not come back in time\n");
        return 1;
    }
    std::printf("seconds %.6f cpu %.6f\n", timed.seconds, timed.cpu_seconds);
    return 0;
}
