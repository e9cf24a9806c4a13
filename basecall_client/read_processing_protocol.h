#pragma once
// The exchange of reads with the basecall server over one established connection, on the engine
// client's worker thread. Each pass checks for a stop, keeps the connection alive with a
// heartbeat, pushes the next queued block group or batch of the read buffer, pulls the results
// of submitted reads and decodes them into the read records, and, once the caller has announced
// the end of data and the input has drained, tells the server that no more data will come.
//
// It owns neither the read buffer nor the request-broker adapter: both are lent to one
// process_reads call.
//
// Thread-safety: process_reads, its steps and set_connection_id run on the worker thread; stop
// and set_no_more_data may be called from any thread at any time. The flags set by the two
// set_ calls for events and state data are set once, before the first exchange.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "basecall_client/abstract_read_processing_protocol.h"
#include "basecall_client/error_state.h"
#include "basecall_client/read_buffer.h"
#include "basecall_client/request_broker_adapter.h"
#include "common/tracing/trace_domain.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

class ReadProcessingProtocol : public AbstractReadProcessingProtocol,
                               private common::diagnostics::tracing::TraceDomain<ReadProcessingProtocol> {
public:
    ReadProcessingProtocol();
    ~ReadProcessingProtocol() override;

    ReadProcessingProtocol(const ReadProcessingProtocol&) = delete;
    ReadProcessingProtocol& operator=(const ReadProcessingProtocol&) = delete;

    /// Runs passes until a stop or a failure and answers the error state that ended the exchange
    /// ({no_error, ""} after a stop). Reads still queued or submitted stay in the buffer.
    /// REQUIRES: a connection id has been set; neither pointer is null.
    ErrorState process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) override;
    /// Every later pass of every exchange ends it with no_error; never undone.
    void stop() override;
    /// True while no stop has been asked for.
    bool keep_alive() const;
    /// Stores the id and forgets any end of data announced on an earlier connection, and the
    /// reads reported lost on it.
    void set_connection_id(std::string connection_id) override;
    void set_disable_events(bool disable_events) override;
    void set_pull_state_data(bool pull_state_data) override;
    void set_no_more_data() override;
    /// The pause before the end-of-data message (5 s); tests shorten it. Before any exchange.
    void set_no_more_data_wait(std::chrono::milliseconds wait) { m_no_more_data_wait = wait; }

    // --- The steps of a pass: false means the exchange must end, and m_error_state says why ---
    /// Pushes the front message group of the buffer. REQUIRES: reads are queued.
    bool push_into_server(RequestBrokerAdapter* request_broker);
    /// Asks for results and decodes what comes back.
    bool pull_from_server(RequestBrokerAdapter* request_broker);
    /// Waits five seconds, then tells the server no more data will come.
    bool send_no_more_data(RequestBrokerAdapter* request_broker);

    /// Decodes one called read, whose first block is `block` (verified, never null), into the
    /// submitted read it belongs to, or into a new sub-read record that the read buffer then
    /// holds; further blocks are fetched through `request_broker`. Answers that record (owned by
    /// the buffer), or null with the reason in m_error_state and the read left as it was.
    /// Allocation failures leave as exceptions. REQUIRES: an exchange's read buffer is set.
    interfaces::ReadHolder* process_read_message(RequestBrokerAdapter* request_broker,
                                                 const tavik_ipc::ReadBlockData* block);

    /// The error of the current (or last) exchange.
    const ErrorState& error_state() const { return m_error_state; }
    /// How many tags of reads reported lost are remembered. Only while no exchange runs.
    std::size_t num_lost_read_tags() const { return m_lost_read_tags.size(); }

private:
    // process_read_message without writing the result into its record (decode_called_result).
    bool decode_result(RequestBrokerAdapter* request_broker, const tavik_ipc::ReadBlockData* block,
                       interfaces::ReadHolder& result);
    // The reads of a completed batch, written only once every one of them has decoded.
    bool retrieve_batch(RequestBrokerAdapter* request_broker, const tavik_ipc::ReadBatchData& batch);
    // NONE_PENDING with reads lost: they go back to the caller unprocessed, with a warning.
    void report_lost_reads();
    // True (after a warning) for a result of a read already returned as lost.
    bool is_lost_result(std::uint64_t read_tag);

    ErrorState m_error_state;
    ReadBuffer* m_read_buffer = nullptr;
    bool m_disable_events = false;
    bool m_pull_state_data = false;
    std::string m_connection_id;
    mutable std::mutex m_stop_mutex;
    bool m_stop = false;  // guarded by m_stop_mutex
    // Written by callers' threads and by the worker.
    std::atomic<bool> m_no_more_data{false};
    std::atomic<bool> m_no_more_data_sent{false};
    std::chrono::milliseconds m_no_more_data_wait{5000};
    // Tags of reads the server reported lost (handed back unprocessed): a later result for one
    // of them, while no read of that tag is submitted again, is dropped. Results come only on
    // the connection that lost the reads, so a new connection forgets them all. Within one
    // connection nothing else bounds it: each lost read whose tag is never seen again keeps one
    // set node (some 40 bytes) until the connection ends.
    std::set<std::uint64_t> m_lost_read_tags;
};

}  // namespace basecall_service
