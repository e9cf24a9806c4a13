#pragma once
// BasecallClient: the engine behind one connection history of the exported client. One worker
// thread ("client_worker"), started once by connect, connects to the basecall server, runs the
// read exchange, reconnects after time-outs within the reconnect window and disconnects on its
// way out. Callers hand reads in, take completed reads out, announce the end of data, finish or
// disconnect, and read status, configuration and state.
//
// Thread-safety: every public method may be called from any thread, except that the setters of
// the reconnect window and the protocol objects, and connect itself, are called once, before any
// read is passed. finish_by and disconnect may race each other and connect: the worker is joined
// exactly once and the others wait for that join. The destructor must not race any other call
// (connect included: it writes into the engine until it returns). The engine's one lock guards
// only the read-buffer pointer; callers blocked for room in the read buffer hold no engine lock.
// A state-change handler registered on get_connection_state() runs on the status machine's
// notifier thread; the engine must not be destroyed on that thread (it cannot join itself), so a
// handler that lets go of its engine's last owner hands it to another thread first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "basecall_client/abstract_connection_protocol.h"
#include "basecall_client/abstract_read_processing_protocol.h"
#include "basecall_client/client_connection_state.h"
#include "basecall_client/pass_read_result.h"
#include "basecall_client/read_buffer.h"
#include "common/state/state_provider.h"
#include "common/synchronisation.h"
#include "common/tracing/trace_domain.h"
#include "interfaces/config_details.h"
#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"
#include "interfaces/read_priority.h"
#include "ipc_tools/connection_info.h"

namespace basecall_service {

class BasecallClient : private common::diagnostics::tracing::TraceDomain<BasecallClient>,
                       public common::diagnostics::state::StateProvider {
public:
    /// `block_size` (samples), `max_reads_queued` (message groups) and `max_read_failures`
    /// configure the read buffer the worker makes; `disable_events` and `pull_state_data` go
    /// to the read exchange; `thread_start_callback` (may be null) runs first on the worker.
    /// Throws zmq::error_t when the messaging context cannot be made.
    BasecallClient(std::uint64_t block_size, std::uint64_t max_reads_queued, std::uint64_t max_read_failures,
                   bool disable_events, bool pull_state_data, void (*thread_start_callback)());
    /// Stops and joins the worker (no exception leaves), then the status machine's notifier.
    /// REQUIRES: not on the notifier thread; no other call in progress.
    ~BasecallClient() override;

    BasecallClient(const BasecallClient&) = delete;
    BasecallClient& operator=(const BasecallClient&) = delete;

    // --- Set-up, before connect -----------------------------------------------------------------
    /// How long failed connection attempts are retried after the worker starts or an exchange
    /// ends. Not bounded.
    void set_reconnect_timeout(std::chrono::seconds reconnect_timeout);
    /// Substitutes for the protocol objects. No lock: only before connect.
    void set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> connection_protocol);
    void set_read_processing_protocol(std::shared_ptr<AbstractReadProcessingProtocol> read_processing_protocol);

    // --- Connection -------------------------------------------------------------------------------
    /// Starts the worker and returns after its first successful connection or once it has ended
    /// without one; get_connection_state() tells which. `query_timeout` is the request poll
    /// time-out in ms, `server_file_load_timeout` the limit of each file load in seconds.
    /// Called once per engine client.
    void connect(const std::string& address, std::uint32_t query_timeout, std::uint32_t server_file_load_timeout,
                 ipc_tools::ConnectionInfo connection_info);
    /// Stops accepting reads, stops the exchange and joins the worker; an error status then
    /// becomes disconnected. Announces no end of data. Reads not yet called come back
    /// unprocessed (see worker end, below). A disconnect that comes before connect has started
    /// the worker leaves the engine stopped: that connect starts none and returns with the
    /// status disconnected.
    void disconnect();
    /// Announces the end of data, stops accepting reads (at once, in the read buffer too, so that
    /// every read accepted is one it waits for) and waits, polling every 100 ms, until every read
    /// has come back, the status is disconnected or error, or `timeout` seconds have passed (0:
    /// no limit); then joins the worker. True when no read was left queued or submitted when the
    /// worker ended (such reads come back unprocessed).
    bool finish_by(std::uint64_t timeout);
    /// The caller has no more reads: the exchange tells the server once its input has drained.
    void set_no_more_data();
    /// True once connect has had its outcome, or would have nothing to wait for: the first
    /// connection succeeded, or the worker ended, or the engine was stopped (disconnect, finish).
    bool connect_settled() const;

    // --- Reads ------------------------------------------------------------------------------------
    /// Moves `read` into the read buffer, waiting up to `timeout` ms for room. not_accepting_reads
    /// before connect, after the worker ended, after finish/disconnect, or in error; queue_full
    /// when no room came. `read` is unchanged unless success. Throws as ReadBuffer::queue_read
    /// (ReadRefused for a read tag already held, std::out_of_range for missing metadata).
    PassReadResult pass_read(interfaces::ReadHolder& read, std::uint64_t timeout);
    /// The same for a list, batched; on any answer but success `reads` holds every read, in order.
    PassReadResult pass_reads(interfaces::ReadList& reads, std::uint64_t timeout);
    /// Moves every completed read to the end of `out`; `priority` has no effect.
    void get_completed_reads(interfaces::ReadList& out, interfaces::ReadPriority priority);
    std::uint64_t num_completed_reads() const;

    // --- Queries ----------------------------------------------------------------------------------
    ClientConnectionState& get_connection_state() { return m_client_connection_state; }
    const ClientConnectionState& get_connection_state() const { return m_client_connection_state; }
    /// Neither disconnected nor error.
    bool connection_status_is_active() const;
    /// What the last successful connection loaded (only meaningful once connect has returned).
    /// Safe from any thread: copies taken when the worker connected.
    interfaces::ConfigDetails get_basecalling_config() const;
    /// The loaded configuration's model stride, without copying the rest (read per passed read).
    std::uint64_t model_stride() const;
    std::string get_alignment_sam_header() const;
    /// Versions and connection id of the last successful connection; empty texts before.
    ipc_tools::ConnectedInfo get_connected_info();
    std::shared_ptr<ReadBuffer> get_read_buffer();
    std::shared_ptr<const ReadBuffer> get_read_buffer() const;

    /// Status, accepting flag, failure limit, then the read buffer's state in a child section.
    void report_state(common::diagnostics::state::StateLogger& logger) const override;

private:
    /// Starts the worker unless the engine was already stopped (false then: nothing to wait for).
    bool start_worker_thread();
    /// Stops the exchange and joins the worker; safe to call from several threads at once, and
    /// before, during or after connect. No worker starts after it.
    void join_worker_thread();
    void worker_loop(void (*callback)());
    /// Marks connect's outcome and releases connect's wait.
    void settle_connect();
    /// The connect-run-reconnect cycle; answers the error state that ended it.
    ErrorState run_connections(const std::shared_ptr<ReadBuffer>& read_buffer);
    /// Moves the status machine to error with `error_state` (through an attempt's first status
    /// when no attempt was made).
    void record_error(const ErrorState& error_state);
    std::shared_ptr<ReadBuffer> create_read_buffer();
    std::shared_ptr<ReadBuffer> read_buffer_copy() const;
    /// Shared by pass_read and pass_reads: `queue` moves the reads into the buffer.
    template <typename Queue>
    PassReadResult pass(const Queue& queue);

    ClientConnectionState m_client_connection_state;
    std::shared_ptr<AbstractConnectionProtocol> m_connection_protocol;
    mutable std::mutex m_read_buffer_mutex;
    std::shared_ptr<ReadBuffer> m_read_buffer;  // guarded by m_read_buffer_mutex
    std::shared_ptr<AbstractReadProcessingProtocol> m_read_processing_protocol;
    void (*m_thread_start_callback)();
    std::unique_ptr<std::thread> m_worker_thread;  // guarded by m_join_mutex
    std::mutex m_join_mutex;  // one joiner at a time; the others wait for it
    bool m_stopped = false;   // guarded by m_join_mutex; set by the first join, never cleared
    std::atomic<bool> m_accept_data{false};
    // Set by the worker once its own read buffer is in place; reads are refused before.
    std::atomic<bool> m_read_buffer_ready{false};
    common::synchronisation::Latch m_connected_latch{1};
    std::atomic<bool> m_connect_settled{false};  // set as the latch is released, or by a join
    ipc_tools::ConnectionInfo m_connection_info;
    std::uint32_t m_server_file_load_timeout = 0;
    std::chrono::seconds m_reconnect_timeout{300};
    std::uint64_t m_max_reads_queued;
    std::uint64_t m_block_size;
    std::uint64_t m_max_read_failures;
    bool m_connection_attempt_succeeded = false;  // worker only
    // Set by the worker when it ends: it handed back reads the server had not called. Every
    // read the buffer took comes back to its caller, called or unprocessed.
    std::atomic<bool> m_reads_returned_unfinished{false};
    // What the last successful connection found, copied by the worker for callers' threads: the
    // connection protocol rewrites its own on every reconnect.
    mutable std::mutex m_connected_info_mutex;
    ipc_tools::ConnectedInfo m_connected_info;        // guarded by m_connected_info_mutex
    interfaces::ConfigDetails m_config_details;       // guarded by m_connected_info_mutex
    std::string m_alignment_sam_header;               // guarded by m_connected_info_mutex
};

/// The system clock's now plus `reconnect_timeout`: the end of a reconnect window.
std::chrono::system_clock::time_point calculate_reconnect_timeout_time(std::chrono::seconds reconnect_timeout);

}  // namespace basecall_service
