#pragma once
// The client's parameters: the keys the client reads itself, each with its value type, unit and
// default, and the option map that keeps every key ever given (the registered client options
// among them travel to the server in the connection string). Internal to the library; the
// exported client keeps one ClientParameters and forwards set_params to it with its status.
//
// Thread-safety: none. The owner changes parameters only while disconnected and reads them
// when it connects.

#include <cstdint>
#include <string>

#include "common/tracing/trace_scope.h"
#include "data_wrappers/metadata.h"
#include "tavik/result_codes.h"

namespace tavik {

class ClientParameters {
public:
    /// Every parameter at its default; an empty option map.
    ClientParameters() = default;

    /// Writes one trace message per given key ("<key>: <value>") into `trace`, then refuses with
    /// already_connected unless `status` is disconnected (changing nothing). Otherwise takes
    /// each key of the table whose value has exactly the table's type (others are ignored),
    /// hands the client name to tracing as the trace-file id and initialises tracing, merges
    /// every given key into the option map and sets "detect_barcodes" when barcode kits are
    /// named; returns success.
    /// Throws std::out_of_range "Key 'move_and_trace_enabled' not found." when that key holds
    /// a non-bool; the other parameters are then taken already, the option map is unchanged.
    Result set_params(const vorn::data_wrappers::Metadata& params, ConnectionStatus status,
                      common::diagnostics::tracing::Trace& trace);

    /// What every connect adds to the option map: "align_ref" and "bed_file" (the canonical
    /// paths, each only when not empty), "barcode_kits" and "detect_barcodes".
    void add_connection_options(const std::string& canonical_align_ref, const std::string& canonical_bed_file);

    const std::string& client_name() const { return m_client_name; }
    std::uint32_t timeout_ms() const { return m_timeout; }
    std::uint32_t server_file_load_timeout_s() const { return m_server_file_load_timeout; }
    std::uint32_t pass_read_timeout_ms() const { return m_pass_read_timeout; }
    std::uint32_t connection_timeout_ms() const { return m_connection_timeout_ms; }
    std::uint32_t reconnect_timeout_s() const { return m_reconnect_timeout; }
    std::uint64_t block_size() const { return m_block_size; }
    std::uint64_t max_reads_queued() const { return m_max_reads_queued; }
    const std::string& barcode_kits() const { return m_barcode_kits; }
    const std::string& align_index_file() const { return m_align_index_file; }
    const std::string& bed_file() const { return m_bed_file; }
    const std::string& minimap2_opt_string() const { return m_minimap2_opt_string; }
    const std::string& align_type() const { return m_align_type; }
    bool enable_state_data() const { return m_enable_state_data; }
    bool pair_by_channel() const { return m_pair_by_channel; }
    std::uint64_t max_server_read_failures() const { return m_max_server_read_failures; }
    bool disable_events() const { return m_disable_events; }
    /// Every key given to an accepted set_params, plus the entries the client adds.
    const vorn::data_wrappers::Metadata& options() const { return m_options; }

private:
    std::string m_client_name;                       // "client_name"
    std::uint32_t m_timeout = 2000;                  // "query_timeout", ms
    std::uint32_t m_server_file_load_timeout = 180;  // "server_file_load_timeout", s
    std::uint32_t m_pass_read_timeout = 0;           // "pass_read_timeout", ms
    // "connection_timeout", ms: sent with the connection request; the server forgets a client
    // silent this long, so it must stay well above the 5 s end-of-data wait (tavik_client.h).
    // Not bounded: a server may keep its clients longer.
    std::uint32_t m_connection_timeout_ms = 15000;
    std::uint32_t m_reconnect_timeout = 300;         // "reconnect_timeout", s
    std::uint64_t m_block_size = 256000;             // "max_message_size", samples
    std::uint64_t m_max_reads_queued = 20;           // "max_reads_queued", reads or batches
    std::string m_barcode_kits;                      // "barcode_kits"
    std::string m_align_index_file;                  // "align_ref", path
    std::string m_bed_file;                          // "bed_file", path
    std::string m_minimap2_opt_string;               // "minimap_opt_string"
    std::string m_align_type = "auto";               // "align_type"
    bool m_enable_state_data = false;                // "post_out"
    bool m_pair_by_channel = false;                  // "pair_by_channel"
    std::uint64_t m_max_server_read_failures = 10;   // "max_server_read_failures"
    bool m_disable_events = true;                    // "move_and_trace_enabled", inverted
    vorn::data_wrappers::Metadata m_options;
};

}  // namespace tavik
