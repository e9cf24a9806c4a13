// The stand-in basecall server's protocol: takes one request frame and answers
// the reply frame (or none), as the client's connection, read exchange and
// one-shot queries expect; injects the scenario's and the test's faults; logs
// every request. Knows nothing of sockets, so that it can be tested and timed
// on its own.
//
// Thread-safe: one mutex serialises `handle` and the control operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "standin_server/client_session.h"
#include "standin_server/connection_options.h"
#include "standin_server/faults.h"
#include "standin_server/reply_frames.h"
#include "standin_server/request_log.h"
#include "standin_server/request_parsing.h"
#include "standin_server/scenario.h"

namespace standin_server {

class StandinProtocol {
public:
    struct Outcome {
        std::optional<frames::Frame> reply;      // none: the request is never answered
        std::chrono::milliseconds delay{0};      // answer this much later
        bool multipart = false;                  // send a second frame after the reply (a fault)
    };

    // `log` must outlive the protocol.
    StandinProtocol(Scenario scenario, RequestLog& log);

    // Handles one request frame (any bytes; any alignment).
    Outcome handle(const uint8_t* data, std::size_t size);
    // Answers a request that arrived as `frames` frames (not one): BAD_REQUEST.
    Outcome refuse_frames(std::size_t frames);

    void add_fault(FaultRule rule);
    void clear_faults();
    // Forgets every client, as a server restart would; loaded files stay loaded.
    void forget_clients();
    // Back to the state of a freshly started server: no clients, nothing loaded,
    // period statistics zero. The lifetime statistics and the fault plan stay.
    void reset();
    std::size_t client_count() const;
    const Scenario& scenario() const { return m_scenario; }

private:
    struct Reply {
        std::string kind;
        frames::Frame frame;
    };
    // Load state of one kind of file (configurations, indices or BED files).
    struct FileLoads {
        std::set<std::string> loaded;
        std::map<std::string, uint32_t> attempts;
    };

    static Reply simple(tavik_ipc::SimpleReplyType type, uint32_t value = 0, const std::string& text = {});
    Reply dispatch(const IncomingRequest& request);
    Reply apply_fault(const FaultRule& rule, const IncomingRequest& request, Outcome& outcome);
    Reply reply_of_kind(const FaultRule& rule);
    Reply without_part(const FaultRule& rule, const IncomingRequest& request);
    ClientSession* session_of(const IncomingRequest& request);
    void forget_idle_clients(Clock::time_point now);
    int64_t block_index_of(const IncomingRequest& request);
    bool index_loaded(const std::string& path) const;

    Reply connect(const IncomingRequest& request);
    Reply disconnect(const IncomingRequest& request);
    Reply load(FileLoads& loads, const LoadBehaviour* behaviour, const std::string& key,
               const std::string& unknown_text);
    Reply load_index(const IncomingRequest& request);
    Reply configurations() const;
    Reply indices() const;
    Reply statistics() const;
    Reply query(const IncomingRequest& request) const;
    std::string internal_state() const;

    Reply first_raw_block(const IncomingRequest& request, ClientSession& session);
    Reply next_raw_block(const IncomingRequest& request, ClientSession& session);
    Reply read_batch(const IncomingRequest& request, ClientSession& session);
    Reply first_called_block(const IncomingRequest& request, ClientSession& session);
    Reply next_called_block(const IncomingRequest& request, ClientSession& session);
    std::optional<ReadyUnit> take_ready(ClientSession& session);
    uint64_t draw(ClientSession& session) const;
    Reply completed_batch(ClientSession& session, const ReadyUnit& unit, const ResultContext& context);
    frames::Defects result_defects(std::vector<ReadResult>& results) const;
    void read_complete(ClientSession& session, ReadyUnit unit);
    void pair_duplex(ClientSession& session, ReceivedRead& read) const;
    bool over_capacity(const ClientSession& session, std::size_t incoming) const;

    const Scenario m_scenario;
    RequestLog& m_log;
    FaultPlan m_faults;
    mutable std::mutex m_mutex;
    std::map<std::string, ClientSession> m_sessions;
    FileLoads m_configs, m_indices, m_beds;  // indices by their LOAD_INDEX text: the path and aligner options
    const FaultRule* m_result_fault = nullptr;  // while a fault that spoils results is being served
    uint64_t m_generation = 1;   // part of every client id, so that ids stay unique across restarts
    uint64_t m_next_serial = 1;
    uint64_t m_lifetime_in = 0, m_lifetime_out = 0, m_period_in = 0, m_period_out = 0;
};

}  // namespace standin_server
