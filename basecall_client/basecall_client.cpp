/*
 * Runs one basecall client engine. connect starts a single worker thread, which makes a fresh read
 * buffer, connects through the connection protocol, runs the read exchange on that buffer, and
 * retries after time-outs while the reconnect window lasts. Producers queue reads into the buffer
 * only once the worker has marked it ready and the engine is accepting; consumers take completed
 * reads from whichever buffer is current. finish_by, disconnect and the destructor all end through
 * join_worker_thread, which joins the worker once under m_join_mutex. On its way out the worker
 * returns uncalled reads, records any error and sets the final status.
 */
#include "basecall_client/basecall_client.h"

#include <exception>
#include <utility>

#include <gsl/gsl>

#include "basecall_client/connection_protocol.h"
#include "basecall_client/read_processing_protocol.h"
#include "common/logger.h"
#include "common/state/state_logger.h"
#include "common/state/state_logging.h"
#include "common/thread_name.h"

namespace basecall_service {

namespace {

// finish_by counts these polls: a timeout of t seconds allows about t * 10 of them.
constexpr auto FINISH_POLL_INTERVAL = std::chrono::milliseconds(100);

// The reconnect window's trace belongs to the read exchange's domain.
using ExchangeDomain = common::diagnostics::tracing::TraceDomain<ReadProcessingProtocol>;

// Private inheritance republishes only write_trace, so the free reconnect-window function can
// trace under the read exchange's domain without exposing the rest of it.
struct ReconnectTrace : private ExchangeDomain {
    using ExchangeDomain::write_trace;
};

}  // namespace

// Called at the start of run_connections and again after every exchange ends, so each exchange
// restarts the window. Failed attempts do not restart it.
std::chrono::system_clock::time_point calculate_reconnect_timeout_time(std::chrono::seconds reconnect_timeout) {
    const auto deadline = std::chrono::system_clock::now() + reconnect_timeout;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
    ReconnectTrace::write_trace("calculate_reconnect_timeout_time", "retry until (ms): " + std::to_string(ms));
    return deadline;
}

// m_client_connection_state is declared before m_connection_protocol, so it is already constructed
// when its reference is handed over. The buffer made here is a placeholder: read_buffer_copy
// returns it until the worker publishes its own, and passes are refused until then.
BasecallClient::BasecallClient(std::uint64_t block_size, std::uint64_t max_reads_queued,
                               std::uint64_t max_read_failures, bool disable_events, bool pull_state_data,
                               void (*thread_start_callback)())
    : m_connection_protocol(std::make_shared<ConnectionProtocol>(m_client_connection_state)),
      m_read_buffer(std::make_shared<ReadBuffer>()),
      m_read_processing_protocol(std::make_shared<ReadProcessingProtocol>()),
      m_thread_start_callback(thread_start_callback),
      m_max_reads_queued(max_reads_queued),
      m_block_size(block_size),
      m_max_read_failures(max_read_failures) {
    auto trace = create_trace("BasecallClient");
    m_read_processing_protocol->set_disable_events(disable_events);
    m_read_processing_protocol->set_pull_state_data(pull_state_data);
}

BasecallClient::~BasecallClient() {
    // Another thread may be asking for the state while the engine goes.
    common::diagnostics::state::context::remove_provider(this);
    // The join may throw, and nothing may leave the destructor, so every failure is only logged.
    try {
        auto trace = create_trace("~BasecallClient");
        join_worker_thread();
    } catch (const std::exception& e) {
        TAVIK_LOG_ERROR << "Failed to stop the client worker: " << e.what();
    } catch (...) {
        TAVIK_LOG_ERROR << "Failed to stop the client worker";
    }
}

void BasecallClient::set_reconnect_timeout(std::chrono::seconds reconnect_timeout) {
    write_trace("set_reconnect_timeout", std::to_string(reconnect_timeout.count()));
    m_reconnect_timeout = reconnect_timeout;
}

void BasecallClient::set_connection_protocol(std::shared_ptr<AbstractConnectionProtocol> connection_protocol) {
    m_connection_protocol = std::move(connection_protocol);
}

void BasecallClient::set_read_processing_protocol(
        std::shared_ptr<AbstractReadProcessingProtocol> read_processing_protocol) {
    m_read_processing_protocol = std::move(read_processing_protocol);
}

void BasecallClient::connect(const std::string& address, std::uint32_t query_timeout,
                             std::uint32_t server_file_load_timeout, ipc_tools::ConnectionInfo connection_info) {
    auto trace = create_trace("connect");
    m_connection_info = std::move(connection_info);
    m_connection_protocol->set_connection_params(address, query_timeout);
    m_server_file_load_timeout = server_file_load_timeout;
    // connect waits only when a worker was started. If the engine was already stopped, it returns
    // at once with whatever status is set.
    if (start_worker_thread()) {
        m_connected_latch.wait();
    }
}

bool BasecallClient::start_worker_thread() {
    auto trace = create_trace("start_worker_thread");
    // Under the joiners' lock: a disconnect racing this connect either finds the worker to join
    // or has already stopped the engine, and then no worker starts behind its back.
    std::lock_guard<std::mutex> lock(m_join_mutex);
    if (m_stopped) {
        return false;
    }
    // Set before the thread exists, but passes still refuse until the worker sets
    // m_read_buffer_ready.
    m_accept_data = true;
    m_worker_thread = std::make_unique<std::thread>([this] { worker_loop(m_thread_start_callback); });
    return true;
}

void BasecallClient::join_worker_thread() {
    auto trace = create_trace("join_worker_thread");
    // These signals go out before the lock is taken. The worker is therefore told to stop even
    // while another caller holds the lock and is waiting in join.
    m_accept_data = false;
    read_buffer_copy()->set_no_more_data();
    m_read_processing_protocol->stop();
    // A second caller waits here until the first has joined, then finds nothing to join.
    std::lock_guard<std::mutex> lock(m_join_mutex);
    m_stopped = true;
    // m_worker_thread is null when connect never started a worker.
    if (m_worker_thread && m_worker_thread->joinable()) {
        m_worker_thread->join();
    }
    // Whether or not a worker ran, connect has nothing more to wait for.
    m_connect_settled = true;
}

bool BasecallClient::connect_settled() const { return m_connect_settled; }

void BasecallClient::settle_connect() {
    m_connect_settled = true;
    m_connected_latch.count_down();
}

void BasecallClient::disconnect() {
    auto trace = create_trace("disconnect");
    join_worker_thread();
    // After the join the worker has left the status as error or disconnected. This turns only
    // error into disconnected.
    m_client_connection_state.set_status_if(ClientStatus::error, ClientStatus::disconnected);
}

bool BasecallClient::finish_by(std::uint64_t timeout) {
    auto trace = create_trace("finish_by");
    // The exchange is told first, then producers are refused, then the buffer is closed.
    m_read_processing_protocol->set_no_more_data();
    m_accept_data = false;
    const std::shared_ptr<ReadBuffer> read_buffer = read_buffer_copy();
    // A pass that saw the client still accepting may be about to queue its read: the buffer
    // decides, under its lock, before the first poll, so that such a read is one waited for.
    read_buffer->set_no_more_data();
    std::uint64_t polls = 0;
    while (!read_buffer->all_reads_processed()) {
        const ClientStatus status = m_client_connection_state.get_status();
        if (status == ClientStatus::disconnected || status == ClientStatus::error) {
            break;
        }
        std::this_thread::sleep_for(FINISH_POLL_INTERVAL);
        ++polls;
        // Example: timeout 3 breaks once polls exceeds 30, after about 3.1 s. A timeout of 0 skips
        // the check, so only completion or a disconnected or error status ends the loop.
        if (timeout != 0 && static_cast<float>(polls) > static_cast<float>(timeout) * 10.0f) {
            break;
        }
    }
    join_worker_thread();
    // The worker may have made its own buffer after the copy was taken: ask the one it used.
    return read_buffer_copy()->all_reads_processed() && !m_reads_returned_unfinished;
}

void BasecallClient::set_no_more_data() { m_read_processing_protocol->set_no_more_data(); }

template <typename Queue>
PassReadResult BasecallClient::pass(const Queue& queue) {
    // Checked again after a failed queue: if the engine stopped or went into error while the
    // caller waited, the answer is not_accepting_reads rather than queue_full.
    const auto refusing = [this] {
        return !m_accept_data || !m_read_buffer_ready ||
               m_client_connection_state.get_status() == ClientStatus::error;
    };
    if (refusing()) {
        return PassReadResult::not_accepting_reads;
    }
    // The temporary shared_ptr lives until the end of this expression, so the buffer stays alive
    // for the whole wait even if the worker replaces the published one.
    if (queue(*read_buffer_copy())) {
        return PassReadResult::success;
    }
    return refusing() ? PassReadResult::not_accepting_reads : PassReadResult::queue_full;
}

PassReadResult BasecallClient::pass_read(interfaces::ReadHolder& read, std::uint64_t timeout) {
    auto trace = create_quillet("pass_read");
    return pass([&](ReadBuffer& buffer) { return buffer.queue_read(read, timeout); });
}

PassReadResult BasecallClient::pass_reads(interfaces::ReadList& reads, std::uint64_t timeout) {
    auto trace = create_quillet("pass_reads");
    return pass([&](ReadBuffer& buffer) { return buffer.queue_reads(reads, timeout); });
}

void BasecallClient::get_completed_reads(interfaces::ReadList& out, interfaces::ReadPriority /*priority*/) {
    read_buffer_copy()->get_reads_out(out);
}

std::uint64_t BasecallClient::num_completed_reads() const { return read_buffer_copy()->num_reads_out(); }

bool BasecallClient::connection_status_is_active() const {
    const ClientStatus status = m_client_connection_state.get_status();
    return status != ClientStatus::disconnected && status != ClientStatus::error;
}

// Returns a copy taken under the lock, because the worker rewrites these fields on every
// reconnect.
interfaces::ConfigDetails BasecallClient::get_basecalling_config() const {
    std::lock_guard<std::mutex> lock(m_connected_info_mutex);
    return m_config_details;
}

std::uint64_t BasecallClient::model_stride() const {
    std::lock_guard<std::mutex> lock(m_connected_info_mutex);
    return m_config_details.model_stride;
}

std::string BasecallClient::get_alignment_sam_header() const {
    std::lock_guard<std::mutex> lock(m_connected_info_mutex);
    return m_alignment_sam_header;
}

ipc_tools::ConnectedInfo BasecallClient::get_connected_info() {
    std::lock_guard<std::mutex> lock(m_connected_info_mutex);
    return m_connected_info;
}

std::shared_ptr<ReadBuffer> BasecallClient::get_read_buffer() { return read_buffer_copy(); }

std::shared_ptr<const ReadBuffer> BasecallClient::get_read_buffer() const { return read_buffer_copy(); }

void BasecallClient::report_state(common::diagnostics::state::StateLogger& logger) const {
    logger.log("m_client_connection_state", to_string(m_client_connection_state.get_status()));
    logger.log("m_accept_data", static_cast<bool>(m_accept_data));
    logger.log("m_max_read_failures", static_cast<unsigned long>(m_max_read_failures));
    // The section object stays alive while the buffer logs, so the buffer's entries go under
    // "ReadBuffer".
    const auto section = logger.create_child_section("ReadBuffer");
    read_buffer_copy()->report_state(logger);
}

// Callers get their own reference, so a buffer outlives its replacement for as long as they hold
// it.
std::shared_ptr<ReadBuffer> BasecallClient::read_buffer_copy() const {
    std::lock_guard<std::mutex> lock(m_read_buffer_mutex);
    return m_read_buffer;
}

// The buffer is fully configured before it is published under the lock, so no caller can reach an
// unconfigured one.
std::shared_ptr<ReadBuffer> BasecallClient::create_read_buffer() {
    auto read_buffer = std::make_shared<ReadBuffer>();
    read_buffer->set_block_size(m_block_size);
    read_buffer->set_max_input_queue_size(m_max_reads_queued);
    read_buffer->set_max_read_failures(m_max_read_failures);
    std::lock_guard<std::mutex> lock(m_read_buffer_mutex);
    m_read_buffer = read_buffer;
    return read_buffer;
}

void BasecallClient::worker_loop(void (*callback)()) {
    vorn::util::set_thread_name("client_worker");
    auto trace = create_trace("worker_loop");
    ErrorState error_state;
    std::shared_ptr<ReadBuffer> read_buffer;
    {
        // However the worker ends: stop accepting, wake producers, release connect.
        const auto release = gsl::finally([this, &read_buffer] {
            m_accept_data = false;
            if (read_buffer) {
                read_buffer->set_no_more_data();
            }
            settle_connect();
            read_buffer_copy()->set_no_more_data();
        });
        try {
            if (callback != nullptr) {
                callback();
            }
            // The buffer is made on the worker, after the thread-start callback. Passes are
            // accepted only after this point.
            read_buffer = create_read_buffer();
            m_read_buffer_ready = true;
            error_state = run_connections(read_buffer);
        } catch (const std::exception& e) {
            error_state = {ConnectionError::failed, e.what()};
        } catch (...) {
            error_state = {ConnectionError::failed, "Unknown exception on the client worker"};
        }

        m_accept_data = false;
        if (read_buffer) {
            // No pass can add a read after this, so none is left without a way back.
            const std::size_t unfinished = read_buffer->return_unfinished_reads();
            if (unfinished > 0) {
                m_reads_returned_unfinished = true;
                TAVIK_LOG_WARNING << "Reads returned unprocessed, the exchange with the server having ended: "
                                  << unfinished;
            }
        }
        try {
            if (error_state.code != ConnectionError::no_error) {
                record_error(error_state);
                TAVIK_LOG_ERROR << "Connection error. " << to_string(error_state);
            }
            // The server is told only when the last attempt actually connected and the recorded
            // error is not a time-out.
            if (m_connection_attempt_succeeded &&
                m_client_connection_state.get_error_state().code != ConnectionError::timed_out) {
                m_connection_protocol->disconnect_from_server();
            }
            // An error status is left in place for callers to read. Every other ending becomes
            // disconnected.
            if (m_client_connection_state.get_status() != ClientStatus::error) {
                m_client_connection_state.set_status(ClientStatus::disconnected);
            }
        } catch (const std::exception& e) {
            TAVIK_LOG_ERROR << "Failed to end the client worker cleanly: " << e.what();
        }
        trace.message(to_string(m_client_connection_state.get_error_state()));
    }
}

// Only the first error is kept: once the status is error, later errors are dropped.
void BasecallClient::record_error(const ErrorState& error_state) {
    const ClientStatus status = m_client_connection_state.get_status();
    if (status == ClientStatus::error) {
        return;
    }
    if (status == ClientStatus::disconnected) {
        // The worker failed before its first attempt (a throwing thread-start callback): error
        // may follow only an attempt.
        m_client_connection_state.set_status(ClientStatus::preparing_connection);
    }
    m_client_connection_state.set_error(error_state);
}

// A failed attempt's continue jumps straight to the loop condition. Only a timed_out error inside
// the window leads to another attempt; any other error code, or a time-out after the deadline,
// returns. connect stays blocked through failed attempts until one succeeds or the worker ends.
ErrorState BasecallClient::run_connections(const std::shared_ptr<ReadBuffer>& read_buffer) {
    ErrorState error_state;
    auto deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
    do {
        RequestBrokerAdapter* adapter =
                m_connection_protocol->establish_server_connection(m_connection_info, m_server_file_load_timeout);
        m_connection_attempt_succeeded = adapter != nullptr;
        if (adapter == nullptr) {
            error_state = m_connection_protocol->error_state();
            continue;
        }
        ipc_tools::ConnectedInfo connected = m_connection_protocol->get_connected_info();
        {
            std::lock_guard<std::mutex> lock(m_connected_info_mutex);
            // The copies and connection ids are set before settle_connect, so a caller released
            // from connect already sees this connection's details.
            m_connected_info = connected;
            m_config_details = m_connection_protocol->get_config_details();
            m_alignment_sam_header = m_connection_protocol->get_alignment_file_header();
        }
        read_buffer_copy()->set_connection_id(connected.client_uid);
        m_read_processing_protocol->set_connection_id(connected.client_uid);
        write_trace("worker_loop", "connected");
        write_trace("worker_loop", "server version: " + connected.server_version);
        write_trace("worker_loop", "server minimap version: " + connected.minimap_version);
        settle_connect();

        // Blocks until the exchange ends. Its error state then decides whether the loop
        // reconnects.
        error_state = m_read_processing_protocol->process_reads(read_buffer.get(), adapter);
        write_trace("worker_loop", to_string(error_state));
        deadline = calculate_reconnect_timeout_time(m_reconnect_timeout);
    } while (error_state.code == ConnectionError::timed_out && std::chrono::system_clock::now() < deadline);
    return error_state;
}

}  // namespace basecall_service
