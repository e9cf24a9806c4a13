#pragma once
// Helpers of the exported client's tests: a stand-in server on a free loopback port, reads with
// a raw signal that follows from their tag, the call the stand-in makes of a read (recomputed
// from the read itself), and a bounded collection of called reads.

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "interfaces/read_holder.h"
#include "standin_server/deterministic_call.h"
#include "standin_server/result_maker.h"
#include "standin_server/server.h"
#include "tavik/read.h"
#include "tavik/tavik_client.h"
#include "tests/support/wait.h"

namespace client_test {

constexpr const char* CONFIG = "dna_standin_fast";
/// The model stride of the stand-in's configurations.
constexpr std::uint32_t STRIDE = 5;

inline std::int16_t sample_of(std::uint64_t read_tag, std::uint64_t i) {
    return static_cast<std::int16_t>(static_cast<std::int64_t>((i * 7919 + read_tag * 104729) % 65536) - 32768);
}

inline std::vector<std::int16_t> signal_of(std::uint64_t read_tag, std::uint64_t samples) {
    std::vector<std::int16_t> signal(samples);
    for (std::uint64_t i = 0; i < samples; ++i) {
        signal[i] = sample_of(read_tag, i);
    }
    return signal;
}

inline std::string read_id_of(std::uint64_t read_tag) { return "read-" + std::to_string(read_tag); }

/// The digitiser values of every read of these tests.
constexpr standin_server::Calibration CALIBRATION{4.5f, 0.25f};

/// A complete read as a caller makes it: raw signal, read id, digitiser offset and scaling.
inline tavik::Read make_read(std::uint64_t read_tag, std::uint64_t samples) {
    tavik::Read read;
    read.set_read_tag(read_tag);
    std::vector<std::int16_t> signal = signal_of(read_tag, samples);
    read.get_datasets().emplace(dataset::raw_data, vorn::data_wrappers::DataView(signal, true));
    read.get_metadata().insert("read_id", read_id_of(read_tag));
    read.get_metadata().insert("daq_offset", CALIBRATION.daq_offset);
    read.get_metadata().insert("daq_scaling", CALIBRATION.daq_scaling);
    return read;
}

/// The stand-in's call of a signal under a strand id and the tests' digitiser values, with what the client asks for by default
/// (no state data, no move or trace data).
inline standin_server::CalledRead expected_call(const std::string& strand_id, const std::vector<std::int16_t>& signal,
                                                std::uint32_t model_stride) {
    standin_server::CallSettings settings;
    settings.model_stride = model_stride;
    settings.run_length = false;
    return standin_server::call_read(strand_id, CALIBRATION, signal, settings);
}

/// The halves the stand-in splits a read into, when asked to split reads.
inline std::vector<standin_server::ReceivedRead> expected_parts(std::uint64_t read_tag, std::uint64_t samples,
                                                                std::uint32_t model_stride) {
    standin_server::ReceivedRead read;
    read.identity.read_tag = static_cast<std::uint32_t>(read_tag);
    read.identity.read_id = read_id_of(read_tag);
    read.identity.strand_id = read_id_of(read_tag);
    read.identity.duration = static_cast<std::uint32_t>(samples);
    read.calibration = CALIBRATION;
    read.signal = signal_of(read_tag, samples);
    return standin_server::split_read(read, model_stride);
}

template <typename T>
T value_of(const tavik::Read& read, const std::string& key) {
    T* value = nullptr;
    if (read.get_metadata().extract(key, value) && value != nullptr) {
        return *value;
    }
    return T{};
}

inline std::string sequence_of(const tavik::Read& read) {
    const auto found = read.get_datasets().find(dataset::sequence);
    return found == read.get_datasets().end() ? std::string() : found->second.get_string();
}

/// Parameters that keep a test's waits bounded: a generous request time-out (scaled for slow
/// machines) and no reconnect window, so a failed attempt ends the connection at once.
inline vorn::data_wrappers::Metadata test_params() {
    vorn::data_wrappers::Metadata params;
    params.insert("query_timeout", static_cast<std::uint32_t>(tavik::test::scaled(std::chrono::milliseconds(2500)).count()));
    params.insert("reconnect_timeout", std::uint32_t{0});
    params.insert("client_name", std::string("client_test"));
    return params;
}

/// A state change as a handler sees it: the status before, the status after, the error text.
using StateChange = std::tuple<tavik::ConnectionStatus, tavik::ConnectionStatus, std::string>;

/// The state changes of a connection that connects with no error and is then disconnected.
inline std::vector<StateChange> connect_and_disconnect_changes() {
    using tavik::ConnectionStatus;
    return {
            {ConnectionStatus::disconnected, ConnectionStatus::preparing_connection, "[no_error] "},
            {ConnectionStatus::preparing_connection, ConnectionStatus::loading_config, "[no_error] "},
            {ConnectionStatus::loading_config, ConnectionStatus::loading_alignment_index, "[no_error] "},
            {ConnectionStatus::loading_alignment_index, ConnectionStatus::loading_bed_file, "[no_error] "},
            {ConnectionStatus::loading_bed_file, ConnectionStatus::connecting, "[no_error] "},
            {ConnectionStatus::connecting, ConnectionStatus::connected, "[no_error] "},
            {ConnectionStatus::connected, ConnectionStatus::disconnected, "[no_error] "},
    };
}

/// Collects called reads, one get_completed_reads call at a time, until `count` reads have come
/// or the generous wait passed. Returns every call's groups, in call order.
inline std::vector<std::vector<std::vector<tavik::Read>>> collect(tavik::TavikClient& client, std::size_t count) {
    std::vector<std::vector<std::vector<tavik::Read>>> calls;
    std::size_t collected = 0;
    tavik::test::wait_for(tavik::test::generous_wait(), [&] {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        for (const auto& group : groups) {
            collected += group.size();
        }
        if (!groups.empty()) {
            calls.push_back(std::move(groups));
        }
        return collected >= count;
    }, std::to_string(count) + " called reads");
    return calls;
}

/// A stand-in server on a free loopback port.
class Standin {
public:
    explicit Standin(standin_server::Scenario scenario = standin_server::Scenario::standard())
        : m_server(std::move(scenario)) {
        m_server.start({"tcp://127.0.0.1:0"});
    }
    standin_server::StandinServer& server() { return m_server; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

private:
    standin_server::StandinServer m_server;
};

}  // namespace client_test
