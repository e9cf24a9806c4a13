/*
 * TavikClient is a thin front over TavikClientImpl. The constructor sets the default log options
 * and the trace output folder, then builds the implementation. Every other instance member
 * forwards to it, unwrapping Read objects to their read holders where the implementation takes
 * those. The version queries answer without the implementation: fixed data-wrapper and API tags,
 * the software version from the build, and the protocol version from ipc_tools.
 */
#include "tavik/tavik_client.h"

#include <utility>

#include "client_api/software_version.h"
#include "client_api/tavik_client_impl.h"
#include "common/logging/logger_options.h"
#include "common/process/process_origin.h"
#include "common/tracing/context_builder.h"
#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace tavik {

TavikClient::TavikClient(std::string address, std::string config_name, std::string trace_output_folder,
                         bool warn_bad_reads) {
    // Set before the implementation is built, so anything it logs from its constructor onward uses
    // them.
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    // An empty folder leaves the trace context's output folder as it was.
    if (!trace_output_folder.empty()) {
        common::diagnostics::tracing::context().using_trace_output_folder(std::move(trace_output_folder));
    }
    m_impl = std::make_unique<TavikClientImpl>(std::move(address), std::move(config_name), warn_bad_reads);
}

TavikClient::~TavikClient() {
    // In a forked child the client belongs to the parent: its threads are not here to be joined.
    if (m_impl && !m_impl->made_in_this_process()) {
        // After the move m_impl is empty, so destroying the member runs nothing. That skips
        // ~TavikClientImpl, with its waits on handler calls and its ending of the engine.
        common::leave_behind(std::move(m_impl));
    }
}

Result TavikClient::set_params(const vorn::data_wrappers::Metadata& params) { return m_impl->set_params(params); }

Result TavikClient::set_priority(Read::Priority priority) { return m_impl->set_priority(priority); }

Result TavikClient::set_callback_function(void (*callback)()) { return m_impl->set_callback_function(callback); }

Result TavikClient::set_state_change_handler(StateChangeHandler handler) {
    return m_impl->set_state_change_handler(std::move(handler));
}

Result TavikClient::connect() { return m_impl->connect(); }

Result TavikClient::finish(std::uint64_t timeout_s) { return m_impl->finish(timeout_s); }

Result TavikClient::disconnect() { return m_impl->disconnect(); }

PassReadResult TavikClient::pass_read(Read& read, std::uint32_t timeout_ms) {
    // The read's own holder is passed, so the stamps the implementation adds (strand id, duration,
    // model_stride and priority) land in the caller's Read.
    return m_impl->pass_read(read.get_readholder(), timeout_ms);
}

PassReadResult TavikClient::pass_reads(std::vector<Read>& reads, std::uint32_t timeout_ms) {
    // The vector goes over whole: the implementation moves the reads out and puts back every read
    // it did not take, in order.
    return m_impl->pass_reads(reads, timeout_ms);
}

void TavikClient::get_completed_reads(std::vector<std::vector<Read>>& out) { m_impl->get_completed_reads(out); }

std::uint64_t TavikClient::num_completed_reads() const { return m_impl->num_completed_reads(); }

void TavikClient::no_more_data() { m_impl->no_more_data(); }

bool TavikClient::validate_read(const Read& read, std::string& message) const {
    return m_impl->validate_read(read.get_readholder(), message);
}

ConnectionStatus TavikClient::get_status() const { return m_impl->get_status(); }

std::string TavikClient::get_error_message() const { return m_impl->get_error_message(); }

Result TavikClient::get_alignment_sam_header(std::string& header) { return m_impl->get_alignment_sam_header(header); }

Result TavikClient::get_connected_server_info(ConnectedServerInfo& info) {
    return m_impl->get_connected_server_info(info);
}

Result TavikClient::get_basecalling_config(vorn::data_wrappers::Metadata& config) {
    return m_impl->get_basecalling_config(config);
}

std::string TavikClient::get_internal_state() const { return m_impl->get_internal_state(); }

VersionTag TavikClient::get_data_wrappers_version() { return VersionTag(1, 1, 0); }

VersionTag TavikClient::get_api_version() { return VersionTag(7, 1, 0); }

VersionTag TavikClient::get_software_version() {
    const apps::VersionNumbers numbers = apps::application_version_numbers();
    VersionTag version(numbers.major, numbers.minor, numbers.patch);
    // The text also carries the build identifier, which the three numbers lack.
    version.text = apps::application_version_string(false);
    return version;
}

VersionTag TavikClient::get_protocol_version() {
    // The wire numbers are cast to int32 for VersionTag's constructor.
    const tavik_ipc::ProtocolVersion& wire = ipc_tools::current_version();
    return VersionTag(static_cast<std::int32_t>(wire.major()), static_cast<std::int32_t>(wire.minor()),
                      static_cast<std::int32_t>(wire.patch()));
}

}  // namespace tavik
