#pragma once
// tavik::TavikClientImpl: what stands behind an exported TavikClient. It keeps the client's
// configuration and, from the first connect on, one engine client (a new one at every connect)
// that does the work on its own threads; it translates the engine's outcomes into the exported
// codes and reports its state to the process-wide registry as "TavikClient".
//
// Thread-safety: as the exported client (tavik/tavik_client.h). m_mutex guards the engine
// pointer and the reads a replaced engine left uncollected: every operation copies the pointer
// under the lock and calls the engine outside it, so an engine client lives until the next
// connect replaces it and no operation still holds a copy. m_config_mutex serialises every read
// and write of the configuration, and with it connect and the setters; it is taken before m_mutex
// when both are needed. No engine is ever waited for or destroyed under either lock: its notifier
// may be running a handler that calls back in. The handler calls of every connection go through
// m_handler_calls, which tells this client's own handler (never waited for) from other threads
// (which wait for it). A thread running a handler call of any client never waits for this
// client's calls but in this client's destruction: engines never end on it (share_engine), and a
// connect there does not wait for the replaced engine's changes.
//
// In a process forked from the one that made it, the object is left as it is: its engine's threads
// and the holders of its locks stayed in the parent. Every operation there answers before taking
// a lock or touching the engine, as a client without a connection that cannot connect (connect and
// the setters answer failed), and the exported client never destroys it there (leave_behind).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basecall_client/basecall_client.h"
#include "basecall_client/held_read_tags.h"
#include "client_api/client_parameters.h"
#include "client_api/handler_calls.h"
#include "common/process/process_origin.h"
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
    /// Leaves the state registry first (waiting for a report of it in progress). From any thread
    /// but one running this client's handler call (another client's handler included): takes the
    /// engine client out of m_client, waits for the handler call in progress, then destroys the
    /// engine (joining its threads, delivering its last notifications) before the configuration,
    /// and returns once no handler call runs; none starts afterwards. A handler calling back
    /// meanwhile finds no engine, and its connect answers failed. From this client's handler:
    /// returns at once, and no later change reaches the handler.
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

    /// False in a process forked from the one that made this object (see above).
    bool made_in_this_process() const { return m_origin.is_this_process(); }

private:
    using Engine = basecall_service::BasecallClient;

    /// The current engine; null when there is none, or in a forked child.
    std::shared_ptr<Engine> engine() const;
    /// The status the setters and connect go by: get_status(), except that a connect in progress
    /// counts as connecting even before its engine leaves disconnected, until that engine's first
    /// outcome (a handler that disconnects it after an error may then connect again).
    /// REQUIRES: m_config_mutex held.
    ConnectionStatus configuration_status() const;
    /// Makes the engine of a new connection from the configuration and swaps it into m_client.
    /// `replaced` receives the engine it replaces, for the caller to let go outside every lock;
    /// the reads it holds for collection move to m_uncollected.
    /// REQUIRES: m_config_mutex held.
    std::shared_ptr<Engine> create_client(std::shared_ptr<Engine>& replaced);
    /// Lets go of the engine that the connection numbered `successor` replaced: on a thread that
    /// runs no handler call (of any client) its announced changes are delivered first; none of its
    /// later ones is.
    void let_go(std::shared_ptr<Engine> replaced, std::uint64_t successor);
    /// Throws ReadRefused when a read that a replaced engine left uncollected has `read_tag`: two
    /// reads under one tag would be handed back as one read and its sub-read.
    void refuse_uncollected_tag(std::uint64_t read_tag) const;
    /// The same for every read of `reads`, the first held tag named.
    void refuse_uncollected_tags(const interfaces::ReadList& reads) const;
    /// The read's check; a refused read is logged when asked to, naming `function`.
    bool accept(const interfaces::ReadHolder& read, const char* function) const;
    /// Stamps "strand_id", "duration", "model_stride" and `priority` on a checked read.
    static void prepare(interfaces::ReadHolder& read, std::uint64_t model_stride, std::int32_t priority);
    std::int32_t priority() const;
    std::uint64_t pass_timeout(std::uint32_t timeout_ms) const;

    const common::ProcessOrigin m_origin;
    mutable std::mutex m_mutex;         // guards m_client only
    mutable std::mutex m_config_mutex;  // guards the configuration below and m_connecting
    // The engine of the connect in progress, from its checks until that connect returns (it
    // holds a copy meanwhile); null otherwise. It counts as connecting until its first outcome.
    const Engine* m_connecting = nullptr;
    bool m_closing = false;  // set once destruction has begun: connect then answers failed
    std::int32_t m_priority = Read::MEDIUM_PRIORITY;
    const std::string m_address;      // fixed at construction: read without a lock
    const std::string m_config_name;  // fixed at construction: read without a lock
    ClientParameters m_params;
    // Written by connect while reads may already be passed on other threads; no lock.
    std::atomic<bool> m_duplex{false};
    const bool m_warn_bad_reads;  // fixed at construction: read without a lock
    void (*m_callback)() = nullptr;
    TavikClient::StateChangeHandler m_state_change_handler;
    // Shared with every connection's change adapter, which may outlive this object.
    const std::shared_ptr<HandlerCalls> m_handler_calls = std::make_shared<HandlerCalls>();
    std::uint64_t m_connections = 0;  // connects made; numbers them. Guarded by m_config_mutex.
    // Reads that replaced engines completed or handed back, in order, until collected, and their
    // tags; guarded by m_mutex.
    interfaces::ReadList m_uncollected;
    basecall_service::HeldReadTags m_uncollected_tags;
    std::shared_ptr<Engine> m_client;  // the destructor takes it out and destroys it first
};

}  // namespace tavik
