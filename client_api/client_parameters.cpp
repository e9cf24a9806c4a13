/*
 * Applies a caller's parameter map to the client's typed settings and keeps every given key in an
 * option map that each connect then extends. set_params takes a known key only when its value has
 * the member's exact type, so a value of another type leaves the default or earlier value in
 * place. add_connection_options runs at connect and writes the canonical paths and the barcode
 * entries over whatever the caller gave.
 */
#include "client_api/client_parameters.h"

#include "common/tracing/context_builder.h"

namespace tavik {

namespace {

using vorn::data_wrappers::Metadata;

// Typed key of the one parameter whose wrong type is refused rather than ignored.
struct MoveAndTraceEnabled {
    using value_type = bool;
    static constexpr const char* name = "move_and_trace_enabled";
};

const char* const DETECT_BARCODES = "detect_barcodes";
const char* const BARCODE_KITS = "barcode_kits";
const char* const ALIGN_REF = "align_ref";
const char* const BED_FILE = "bed_file";

/// Stores the key's value when it holds exactly T; anything else keeps the member.
template <typename T>
void take(const Metadata& params, const char* key, T& member) {
    // A missing key, or a null value from extract, leaves the member unchanged.
    T* value = nullptr;
    if (params.extract(key, value) && value != nullptr) {
        member = *value;
    }
}

}  // namespace

Result ClientParameters::set_params(const Metadata& params, ConnectionStatus status,
                                    common::diagnostics::tracing::Trace& trace) {
    // Every key is traced before the connection check, so refused calls are logged too.
    for (const auto& key : params.get_keys()) {
        trace.message(key.name + ": " + params.get_as_string(key.name));
    }
    // While connected nothing changes, the option map included.
    if (status != ConnectionStatus::disconnected) {
        return Result::already_connected;
    }
    take(params, "client_name", m_client_name);
    // Tracing is initialised right after the client name is taken, so it gets the newly given
    // name, or the earlier one when the key is absent.
    common::diagnostics::tracing::context().with_trace_file_unique_id(m_client_name).initialise();
    take(params, "query_timeout", m_timeout);
    take(params, "server_file_load_timeout", m_server_file_load_timeout);
    take(params, "pass_read_timeout", m_pass_read_timeout);
    take(params, "connection_timeout", m_connection_timeout_ms);
    take(params, "reconnect_timeout", m_reconnect_timeout);
    take(params, "max_message_size", m_block_size);
    take(params, "max_reads_queued", m_max_reads_queued);
    take(params, BARCODE_KITS, m_barcode_kits);
    take(params, ALIGN_REF, m_align_index_file);
    take(params, BED_FILE, m_bed_file);
    take(params, "minimap_opt_string", m_minimap2_opt_string);
    take(params, "align_type", m_align_type);
    take(params, "post_out", m_enable_state_data);
    take(params, "pair_by_channel", m_pair_by_channel);
    take(params, "max_server_read_failures", m_max_server_read_failures);
    // Read with get rather than take, so a non-bool value throws instead of being ignored; the
    // members taken above keep their new values.
    if (params.exists(MoveAndTraceEnabled::name)) {
        m_disable_events = !params.get<MoveAndTraceEnabled>();
    }
    // The merge comes after every member is taken, so a throw from the get above leaves the option
    // map unmerged.
    m_options.merge(params);
    // This only ever sets the flag true; an empty kit list leaves an earlier true in place until
    // add_connection_options.
    if (!m_barcode_kits.empty()) {
        m_options.insert(DETECT_BARCODES, true);
    }
    return Result::success;
}

void ClientParameters::add_connection_options(const std::string& canonical_align_ref,
                                              const std::string& canonical_bed_file) {
    if (!canonical_align_ref.empty()) {
        m_options.insert(ALIGN_REF, canonical_align_ref);
    }
    if (!canonical_bed_file.empty()) {
        m_options.insert(BED_FILE, canonical_bed_file);
    }
    // Both barcode entries are always written so they match the current kit list; with no kits,
    // detect_barcodes becomes false.
    m_options.insert(BARCODE_KITS, m_barcode_kits);
    m_options.insert(DETECT_BARCODES, !m_barcode_kits.empty());
}

}  // namespace tavik
