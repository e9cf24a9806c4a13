#include "client_api/tavik_client_impl.h"

#include <chrono>
#include <map>
#include <utility>

#include <gsl/gsl>

#include "basecall_client/read_refused.h"
#include "client_api/code_translation.h"
#include "client_api/engine_release.h"
#include "client_api/read_validation.h"
#include "common/logger.h"
#include "common/path_utils.h"
#include "common/state/json_formatter.h"
#include "common/state/state_logging.h"
#include "data_wrappers/metadata_keys.h"
#include "ipc_tools/connection_info.h"

namespace tavik {

namespace {

namespace state = common::diagnostics::state;
using vorn::data_wrappers::Metadata;

const char* const STATE_PROVIDER_NAME = "TavikClient";
const char* const PASS_READ_FUNCTION =
    "tavik::PassReadResult tavik::TavikClientImpl::pass_read(interfaces::ReadHolder&, uint32_t)";
const char* const PASS_READS_FUNCTION =
    "tavik::PassReadResult tavik::TavikClientImpl::pass_reads(interfaces::ReadList&, uint32_t)";

// Per-read events go to the high-frequency domain of the client.
using QuilletDomain = common::diagnostics::tracing::TraceDomain<TavikClientImpl>;

PassReadResult to_pass_read_result(basecall_service::PassReadResult result) {
    return static_cast<PassReadResult>(static_cast<int>(result));
}

/// The client's priority as the engine's read priority; not checked.
interfaces::ReadPriority to_read_priority(std::int32_t priority) {
    return static_cast<interfaces::ReadPriority>(static_cast<std::uint32_t>(priority));
}

std::uint64_t samples_of(const interfaces::ReadHolder& read) {
    return read.datasets.at(dataset::raw_data).get_size();
}

/// The engine's status machine's status as the caller sees it.
ConnectionStatus status_of(const basecall_service::BasecallClient& engine) {
    return to_connection_status(engine.get_connection_state().get_status());
}

/// Hands the state change of connection `connection` to the caller's handler, translated. Runs
/// on the engine's notifier, as one of the client's handler calls.
basecall_service::ClientConnectionState::ChangeHandler change_adapter(TavikClient::StateChangeHandler handler,
                                                                      std::shared_ptr<HandlerCalls> calls,
                                                                      std::uint64_t connection) {
    return [handler = std::move(handler), calls = std::move(calls), connection](
                   basecall_service::ClientStatus previous,
                   std::shared_ptr<basecall_service::ClientConnectionStateSnapshot> snapshot) {
        calls->run(connection, [&] {
            handler(to_connection_status(previous), to_connection_status(snapshot->get_status()),
                    basecall_service::to_string(snapshot->get_error_state()));
        });
    };
}

/// The engine's answer to `pass`, which hands reads to it. A read tag the engine cannot track
/// (too wide for the wire, or already held) makes the reads bad: they stay with the caller.
template <typename Pass>
PassReadResult hand_over(const Pass& pass, bool warn_bad_reads, const char* function) {
    try {
        return to_pass_read_result(pass());
    } catch (const basecall_service::ReadRefused& refused) {
        if (warn_bad_reads) {
            TAVIK_LOG_AS(common::logging::warning, function) << refused.what();
        }
        return PassReadResult::bad_read;
    }
}

/// Moves every record of `list`, in order, into new Reads at the end of `reads`.
void move_back(interfaces::ReadList& list, std::vector<Read>& reads) {
    for (auto& record : list) {
        reads.emplace_back();
        reads.back().set_readholder(*record);
    }
    list.clear();
}

}  // namespace

TavikClientImpl::TavikClientImpl(std::string address, std::string config_name, bool warn_bad_reads)
    : m_address(std::move(address)), m_config_name(std::move(config_name)), m_warn_bad_reads(warn_bad_reads) {
    create_trace("TavikClientImpl").message("address: " + m_address);
    state::context::register_provider(this, STATE_PROVIDER_NAME);
}

TavikClientImpl::~TavikClientImpl() {
    // Before anything is torn down: a state request in progress may be reading this object.
    state::context::remove_provider(this);
    create_trace("~TavikClientImpl");
    {
        // A handler may call connect meanwhile: it must not make an engine that this destruction
        // would leave behind.
        std::lock_guard<std::mutex> lock(m_config_mutex);
        m_closing = true;
    }
    // The engine's destruction delivers its last notifications, whose handler may call back into
    // this object: it must find m_client empty (copying a pointer that is being destroyed would
    // revive the engine), and the configuration it reads must still be alive. No engine can be
    // made from now on (m_closing), so this is the last one.
    std::shared_ptr<Engine> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client.swap(m_client);
    }
    // A handler call in progress may be inside connect, using the engine just taken: once it has
    // returned, this copy is the last, and the engine ends here rather than in that handler (also
    // when this destruction runs in another client's handler, as documented).
    m_handler_calls->wait_idle();
    end_with_client(std::move(client), *m_handler_calls);
    // A handler call may still run for an engine another thread held last; none starts from now
    // on, and this object is gone once it has returned.
    m_handler_calls->close();
}

std::shared_ptr<TavikClientImpl::Engine> TavikClientImpl::engine() const {
    if (!made_in_this_process()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

ConnectionStatus TavikClientImpl::configuration_status() const {
    return m_connecting != nullptr && !m_connecting->connect_settled() ? ConnectionStatus::connecting : get_status();
}

// --- Configuration ------------------------------------------------------------------------------

Result TavikClientImpl::set_params(const Metadata& params) {
    auto trace = create_trace("set_params");
    if (!made_in_this_process()) {
        return Result::failed;
    }
    std::lock_guard<std::mutex> lock(m_config_mutex);
    return m_params.set_params(params, configuration_status(), trace);
}

Result TavikClientImpl::set_priority(Read::Priority priority) {
    create_trace("set_priority").message(std::to_string(static_cast<int>(priority)));
    if (!made_in_this_process()) {
        return Result::failed;
    }
    std::lock_guard<std::mutex> lock(m_config_mutex);
    if (configuration_status() != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    m_priority = priority;
    return Result::success;
}

Result TavikClientImpl::set_callback_function(void (*callback)()) {
    auto trace = create_trace("set_callback_function");
    if (!made_in_this_process()) {
        return Result::failed;
    }
    std::lock_guard<std::mutex> lock(m_config_mutex);
    if (configuration_status() != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    m_callback = callback;
    return Result::success;
}

Result TavikClientImpl::set_state_change_handler(TavikClient::StateChangeHandler handler) {
    create_trace("set_state_change_handler").message("state change handler registered");
    if (!made_in_this_process()) {
        return Result::failed;
    }
    std::lock_guard<std::mutex> lock(m_config_mutex);
    if (configuration_status() != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    m_state_change_handler = std::move(handler);
    return Result::success;
}

// --- Connection ---------------------------------------------------------------------------------

Result TavikClientImpl::connect() {
    auto trace = create_trace("connect");
    ipc_tools::ConnectionInfo request;
    std::uint32_t query_timeout = 0;
    std::uint32_t server_file_load_timeout = 0;
    std::shared_ptr<Engine> client;
    std::shared_ptr<Engine> replaced;
    std::uint64_t connection = 0;
    if (!made_in_this_process()) {
        return Result::failed;
    }
    {
        std::lock_guard<std::mutex> lock(m_config_mutex);
        if (m_closing) {
            return Result::failed;
        }
        const ConnectionStatus status = configuration_status();
        if (status == ConnectionStatus::error) {
            return Result::failed;
        }
        if (status != ConnectionStatus::disconnected) {
            return Result::already_connected;
        }
        request.config = m_config_name;
        request.client_name = m_params.client_name();
        request.barcode_kits = m_params.barcode_kits();
        request.align_ref = common::make_canonical_path(m_params.align_index_file());
        request.bed_file = common::make_canonical_path(m_params.bed_file());
        request.minimap_opt_string = m_params.minimap2_opt_string();
        request.align_type = m_params.align_type();
        request.priority = m_priority;
        request.timeout = m_params.connection_timeout_ms();
        m_params.add_connection_options(request.align_ref, request.bed_file);
        request.options = m_params.options();
        query_timeout = m_params.timeout_ms();
        server_file_load_timeout = m_params.server_file_load_timeout_s();
        trace.message("connecting");
        client = create_client(replaced);
        connection = m_connections;
        m_connecting = client.get();
    }
    // Until the engine's first outcome, setters and a second connect are refused: its status
    // stays disconnected until its worker starts. A handler's reconnect meanwhile (after the
    // attempt failed) puts its own engine here, which this connect must leave there.
    const auto connected = gsl::finally([this, &client] {
        std::lock_guard<std::mutex> lock(m_config_mutex);
        if (m_connecting == client.get()) {
            m_connecting = nullptr;
        }
    });
    // Let go outside the locks: its notifier may still deliver a change to a handler that calls
    // back into this client, and this connect may itself run in such a handler.
    let_go(std::move(replaced), connection);

    client->connect(m_address, query_timeout, server_file_load_timeout, std::move(request));

    const auto snapshot = client->get_connection_state().create_snapshot();
    switch (snapshot->get_status()) {
    case basecall_service::ClientStatus::disconnected:
        return Result::failed;
    case basecall_service::ClientStatus::error: {
        // An attempt that ended in error is never a success, whatever code it recorded.
        const Result result = to_result(snapshot->get_error_state().code);
        return result == Result::success ? Result::failed : result;
    }
    default:
        break;
    }
    m_duplex = client->get_basecalling_config().duplex;
    return Result::success;
}

std::shared_ptr<TavikClientImpl::Engine> TavikClientImpl::create_client(std::shared_ptr<Engine>& replaced) {
    auto client = share_engine(std::make_unique<Engine>(
            m_params.block_size(), m_params.max_reads_queued(), m_params.max_server_read_failures(),
            m_params.disable_events(), m_params.enable_state_data(), m_callback), m_handler_calls);
    client->set_reconnect_timeout(std::chrono::seconds(m_params.reconnect_timeout_s()));
    ++m_connections;
    if (m_state_change_handler) {
        client->get_connection_state().register_change_handler(
                change_adapter(m_state_change_handler, m_handler_calls, m_connections));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    replaced = std::exchange(m_client, client);
    if (replaced) {
        // Its worker has ended (a connect replaces only a disconnected engine): the reads it
        // completed or handed back and nobody collected yet stay with this client, in order,
        // ahead of every read of the new engine. Moved in the same step as the swap, so that a
        // collector finds each read either in the old engine or here.
        interfaces::ReadList left;
        replaced->get_completed_reads(left, interfaces::ReadPriority{});
        for (const auto& record : left) {
            m_uncollected_tags.add(record->read_tag);
        }
        m_uncollected.splice(m_uncollected.end(), left);
    }
    return client;
}

void TavikClientImpl::let_go(std::shared_ptr<Engine> replaced, std::uint64_t successor) {
    if (!replaced) {
        return;
    }
    // Its last changes (into disconnected) come before the new connection's first. A handler call
    // cannot wait for them: they queue behind this client's call in progress, which may be that
    // very call, or a call of another client's handler that waits for this one in turn.
    if (!HandlerCalls::any_runs_on_this_thread()) {
        replaced->get_connection_state().flush_notifications();
    }
    m_handler_calls->let_go_before(successor);
}

void TavikClientImpl::refuse_uncollected_tag(std::uint64_t read_tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_uncollected_tags.contains(read_tag)) {
        throw basecall_service::ReadRefused::tag_in_use(read_tag);
    }
}

void TavikClientImpl::refuse_uncollected_tags(const interfaces::ReadList& reads) const {
    // One lock for the whole list: this runs for every read a caller passes.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : reads) {
        if (m_uncollected_tags.contains(record->read_tag)) {
            throw basecall_service::ReadRefused::tag_in_use(record->read_tag);
        }
    }
}

Result TavikClientImpl::finish(std::uint64_t timeout_s) {
    auto trace = create_trace("finish");
    const std::shared_ptr<Engine> client = engine();
    const ConnectionStatus status = client ? status_of(*client) : ConnectionStatus::disconnected;
    if (status == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    if (status == ConnectionStatus::error) {
        return Result::failed;
    }
    const bool every_read_back = client->finish_by(timeout_s);
    // A connection that ended in error is never reported as a success, even when every read came
    // back before it failed (the end-of-data exchange comes last).
    const ConnectionStatus ended = status_of(*client);
    if (every_read_back && ended != ConnectionStatus::error) {
        return Result::success;
    }
    return ended == ConnectionStatus::disconnected ? Result::not_ready : Result::failed;
}

Result TavikClientImpl::disconnect() {
    auto trace = create_trace("disconnect");
    const std::shared_ptr<Engine> client = engine();
    if (!client || status_of(*client) == ConnectionStatus::disconnected) {
        return Result::no_connection;
    }
    client->disconnect();
    return Result::success;
}

// --- Reads --------------------------------------------------------------------------------------

bool TavikClientImpl::accept(const interfaces::ReadHolder& read, const char* function) const {
    std::string message;
    if (validate_read_holder(read, message, m_duplex)) {
        return true;
    }
    if (m_warn_bad_reads) {
        TAVIK_LOG_AS(common::logging::warning, function) << message;
    }
    return false;
}

void TavikClientImpl::prepare(interfaces::ReadHolder& read, std::uint64_t model_stride, std::int32_t priority) {
    read.metadata.insert(read_data::strand_id::name, read.metadata.get<read_data::read_id>());
    read.metadata.insert(read_data::duration::name, static_cast<unsigned long>(samples_of(read)));
    read.metadata.insert("model_stride", static_cast<unsigned long>(model_stride));
    read.priority = to_read_priority(priority);
}

std::int32_t TavikClientImpl::priority() const {
    std::lock_guard<std::mutex> lock(m_config_mutex);
    return m_priority;
}

std::uint64_t TavikClientImpl::pass_timeout(std::uint32_t timeout_ms) const {
    if (timeout_ms != 0) {
        return timeout_ms;
    }
    std::lock_guard<std::mutex> lock(m_config_mutex);
    return m_params.pass_read_timeout_ms();
}

PassReadResult TavikClientImpl::pass_read(interfaces::ReadHolder& read, std::uint32_t timeout_ms) {
    auto trace = QuilletDomain::create_quillet("pass_read");
    PassReadResult result = PassReadResult::not_accepting_reads;
    if (const std::shared_ptr<Engine> client = engine()) {
        if (!accept(read, PASS_READ_FUNCTION)) {
            result = PassReadResult::bad_read;
        } else {
            prepare(read, client->model_stride(), priority());
            result = hand_over(
                    [&] {
                        refuse_uncollected_tag(read.read_tag);
                        return client->pass_read(read, pass_timeout(timeout_ms));
                    },
                    m_warn_bad_reads, PASS_READ_FUNCTION);
        }
    }
    trace.message([result] { return to_string(result); });
    return result;
}

PassReadResult TavikClientImpl::pass_reads(std::vector<Read>& reads, std::uint32_t timeout_ms) {
    auto trace = QuilletDomain::create_quillet("pass_reads");
    interfaces::ReadList list;
    for (Read& read : reads) {
        list.push_back(std::make_unique<interfaces::ReadHolder>(std::move(read.get_readholder())));
    }
    reads.clear();
    // Whatever happens below, every read not taken goes back to the caller, in order.
    struct GiveBack {
        interfaces::ReadList& list;
        std::vector<Read>& reads;
        ~GiveBack() { move_back(list, reads); }
    } give_back{list, reads};

    PassReadResult result = PassReadResult::not_accepting_reads;
    const std::shared_ptr<Engine> client = engine();
    if (client) {
        result = PassReadResult::success;
        // Every record is checked before any is stamped or taken.
        for (const auto& record : list) {
            if (!accept(*record, PASS_READS_FUNCTION)) {
                result = PassReadResult::bad_read;
                break;
            }
        }
    }
    if (result == PassReadResult::success) {
        const std::uint64_t model_stride = client->model_stride();
        const std::int32_t read_priority = priority();
        for (auto& record : list) {
            prepare(*record, model_stride, read_priority);
        }
        result = hand_over(
                [&] {
                    refuse_uncollected_tags(list);
                    return client->pass_reads(list, pass_timeout(timeout_ms));
                },
                m_warn_bad_reads, PASS_READS_FUNCTION);
    }
    trace.message([result] { return to_string(result); });
    return result;
}

void TavikClientImpl::get_completed_reads(std::vector<std::vector<Read>>& out) {
    if (!made_in_this_process()) {
        return;
    }
    interfaces::ReadList completed;
    std::shared_ptr<Engine> client;
    {
        // Taken with the engine pointer, so that no read is between the two places meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        completed.swap(m_uncollected);
        m_uncollected_tags = basecall_service::HeldReadTags();
        client = m_client;
    }
    if (client) {
        client->get_completed_reads(completed, to_read_priority(priority()));
    }
    // Groups in order of their first read, reads in order of arrival within a group.
    std::map<std::uint64_t, std::size_t> group_of_tag;
    const std::size_t first_group = out.size();
    for (auto& record : completed) {
        const auto found = group_of_tag.emplace(record->read_tag, out.size() - first_group);
        if (found.second) {
            out.emplace_back();
        }
        std::vector<Read>& group = out[first_group + found.first->second];
        group.emplace_back();
        group.back().set_readholder(*record);
    }
}

std::uint64_t TavikClientImpl::num_completed_reads() const {
    if (!made_in_this_process()) {
        return 0;
    }
    std::uint64_t uncollected = 0;
    std::shared_ptr<Engine> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uncollected = m_uncollected.size();
        client = m_client;
    }
    return uncollected + (client ? client->num_completed_reads() : 0);
}

void TavikClientImpl::no_more_data() {
    if (const std::shared_ptr<Engine> client = engine()) {
        client->set_no_more_data();
    }
}

bool TavikClientImpl::validate_read(const interfaces::ReadHolder& read, std::string& message) const {
    return validate_read_holder(read, message, m_duplex);
}

// --- Queries ------------------------------------------------------------------------------------

ConnectionStatus TavikClientImpl::get_status() const {
    const std::shared_ptr<Engine> client = engine();
    return client ? status_of(*client) : ConnectionStatus::disconnected;
}

std::string TavikClientImpl::get_error_message() const {
    const std::shared_ptr<Engine> client = engine();
    if (!client) {
        return {};
    }
    const auto snapshot = client->get_connection_state().create_snapshot();
    if (snapshot->get_status() != basecall_service::ClientStatus::error) {
        return {};
    }
    return basecall_service::to_string(snapshot->get_error_state());
}

Result TavikClientImpl::get_alignment_sam_header(std::string& header) {
    const std::shared_ptr<Engine> client = engine();
    if (!client) {
        return Result::no_connection;
    }
    header = client->get_alignment_sam_header();
    return Result::success;
}

Result TavikClientImpl::get_connected_server_info(ConnectedServerInfo& info) {
    const std::shared_ptr<Engine> client = engine();
    if (!client) {
        return Result::no_connection;
    }
    const ipc_tools::ConnectedInfo connected = client->get_connected_info();
    info.client_uid = connected.client_uid;
    info.server_version = connected.server_version;
    info.minimap_version = connected.minimap_version;
    return Result::success;
}

Result TavikClientImpl::get_basecalling_config(Metadata& config) {
    const std::shared_ptr<Engine> client = engine();
    if (!client) {
        return Result::no_connection;
    }
    const interfaces::ConfigDetails details = client->get_basecalling_config();
    config.insert("qscore_offset", details.qscore_offset);
    config.insert("qscore_scale", details.qscore_scale);
    config.insert("temp_weight", details.temp_weight);
    config.insert("temp_bias", details.temp_bias);
    config.insert("model_stride", static_cast<unsigned long>(details.model_stride));
    config.insert("label_length", static_cast<unsigned long>(details.label_length));
    config.insert("config_name", details.config_name);
    config.insert("model_type", details.model_type);
    config.insert("model_version_id", details.model_version_id);
    config.insert("beam_cut", details.beam_cut);
    config.insert("beam_width", static_cast<unsigned long>(details.beam_width));
    config.insert("int8_mode", details.int8_mode);
    config.insert("duplex", details.duplex);
    return Result::success;
}

std::string TavikClientImpl::get_internal_state() const {
    auto trace = create_trace("get_internal_state");
    return state::context::request_state(state::JsonFormatter());
}

void TavikClientImpl::report_state(state::StateLogger& logger) const {
    // Any client's get_internal_state reports this one, also while another thread sets its
    // parameters.
    std::unique_lock<std::mutex> lock(m_config_mutex);
    logger.log("status", to_string(get_status()));
    logger.log("priority", static_cast<long>(m_priority));
    logger.log("m_connection_timeout_ms", static_cast<unsigned long>(m_params.connection_timeout_ms()));
    logger.log("m_address", m_address);
    logger.log("m_config_name", m_config_name);
    logger.log("m_barcode_kits", m_params.barcode_kits());
    logger.log("m_align_index_file", m_params.align_index_file());
    logger.log("m_bed_file", m_params.bed_file());
    logger.log("m_minimap2_opt_string", m_params.minimap2_opt_string());
    logger.log("m_timeout", static_cast<unsigned long>(m_params.timeout_ms()));
    logger.log("m_server_file_load_timeout", static_cast<unsigned long>(m_params.server_file_load_timeout_s()));
    logger.log("m_block_size", static_cast<unsigned long>(m_params.block_size()));
    logger.log("m_max_reads_queued", static_cast<unsigned long>(m_params.max_reads_queued()));
    logger.log("m_disable_events", m_params.disable_events());
    logger.log("m_enable_state_data", m_params.enable_state_data());
    logger.log("m_pair_by_channel", m_params.pair_by_channel());
    lock.unlock();
    if (const std::shared_ptr<Engine> client = engine()) {
        const auto section = logger.create_child_section("BasecallClient");
        client->report_state(logger);
    } else {
        logger.log("client", "null");
    }
}

}  // namespace tavik
