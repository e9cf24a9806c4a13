#pragma once
// tavik::TavikClientImpl: what stands behind an exported TavikClient. It keeps the client's
// configuration and, from the first connect on, one engine client (a new one at every connect)
// that does the work on its own threads; it translates the engine's outcomes into the exported
// codes and reports its state to the process-wide registry as "TavikClient".
//
// Thread-safety: as the exported client (tavik/tavik_client.h). m_mutex guards only the engine
// pointer: every operation copies it under the lock and calls the engine outside it, so an
// engine client lives until the next connect replaces it and no operation still holds a copy.
// The configuration members are written only while disconnected (the setters refuse otherwise).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basecall_client/basecall_client.h"
#include "client_api/client_parameters.h"
#include "common/state/state_provider.h"
#include "common/tracing/trace_domain.h"
#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"
#include "tavik/read.h"
#include "tavik/result_codes.h"
#include "tavik/tavik_client.h"

namespace tavik {

class TavikClientImpl : public common::diagnostics::tracing::TraceDomainHelper<TavikClientImpl>,
                        public common::diagnostics::state::StateProvider {
public:
    /// Registers the new object with the state registry as "TavikClient", replacing any other.
    TavikClientImpl(std::string address, std::string config_name, bool warn_bad_reads);
    /// Leaves the state registry first (waiting for a report of it in progress), then destroys
    /// the engine client (joining its threads) before the handler and configuration it uses.
    ~TavikClientImpl() override;
    TavikClientImpl(const TavikClientImpl&) = delete;
    TavikClientImpl& operator=(const TavikClientImpl&) = delete;

    Result set_params(const vorn::data_wrappers::Metadata& params);
    Result set_priority(Read::Priority priority);
    Result set_callback_function(void (*callback)());
    Result set_state_change_handler(TavikClient::StateChangeHandler handler);

    Result connect();
    Result finish(std::uint64_t timeout_s);
    Result disconnect();

    PassReadResult pass_read(interfaces::ReadHolder& read, std::uint32_t timeout_ms);
    PassReadResult pass_reads(std::vector<Read>& reads, std::uint32_t timeout_ms);
    void get_completed_reads(std::vector<std::vector<Read>>& out);
    std::uint64_t num_completed_reads() const;
    void no_more_data();
    bool validate_read(const interfaces::ReadHolder& read, std::string& message) const;

    ConnectionStatus get_status() const;
    std::string get_error_message() const;
    Result get_alignment_sam_header(std::string& header);
    Result get_connected_server_info(ConnectedServerInfo& info);
    Result get_basecalling_config(vorn::data_wrappers::Metadata& config);
    std::string get_internal_state() const;

    void report_state(common::diagnostics::state::StateLogger& logger) const override;

private:
    using Engine = basecall_service::BasecallClient;

    std::shared_ptr<Engine> engine() const;
    /// Makes the engine of a new connection and swaps it in; the one it replaces is released
    /// after the lock (its notifier may run a handler that calls back into this client).
    std::shared_ptr<Engine> create_client();
    /// The read's check; a refused read is logged when asked to, naming `function`.
    bool accept(const interfaces::ReadHolder& read, const char* function) const;
    /// Stamps "strand_id", "duration", "model_stride" and the client's priority on a checked read.
    void prepare(interfaces::ReadHolder& read, std::uint64_t model_stride) const;
    std::uint64_t pass_timeout(std::uint32_t timeout_ms) const;

    // Declaration order matters: the engine is destroyed first, while the handler and the
    // configuration that its last notifications still use are alive.
    mutable std::mutex m_mutex;  // guards m_client only
    std::int32_t m_priority = Read::MEDIUM_PRIORITY;
    std::string m_address;
    std::string m_config_name;
    ClientParameters m_params;
    // Written by connect while reads may already be passed on other threads.
    std::atomic<bool> m_duplex{false};
    bool m_warn_bad_reads;
    void (*m_callback)() = nullptr;
    TavikClient::StateChangeHandler m_state_change_handler;
    std::shared_ptr<Engine> m_client;
};

}  // namespace tavik
