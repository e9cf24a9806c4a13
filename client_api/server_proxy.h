#pragma once
// The internal layer of the one-shot server queries: one function per request kind, each
// making its own request broker (and ZeroMQ context) on the calling thread, sending one
// request, decoding the one reply and destroying the broker again. Answers by value and throws
// on every failure: the transport's TimeoutError, BadRequest and BadReply, InvalidResponse for
// a reply of the wrong kind or one that lacks what the query needs, zmq::error_t and
// std::runtime_error otherwise. The exported layer (tavik/server_query.h) turns these into codes.
//
// Any thread may call any function, several at once: calls share nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service::server_proxy {

/// Names the trace domain "basecall_service::server_proxy::Trace".
struct Trace {};

struct BarcodeKit {
    std::string kit_name;
    std::int32_t first_index = 0;        // first outer index, inclusive
    std::int32_t last_index = 0;         // last outer index, inclusive
    std::int32_t first_inner_index = 0;  // first inner index, inclusive
    std::int32_t last_inner_index = 0;   // last inner index, inclusive
    bool is_dual = false;                // an outer and an inner barcode
    bool is_both_ends = false;           // barcodes at both ends of a read
    bool uses_barcode_12a = false;       // index 12 is named with an "a" appended
    std::string barcode_name_pattern;    // name pattern, or the one fixed name
};

struct LampKit {
    std::string kit_name;
    std::int32_t first_index = 0;
    std::int32_t last_index = 0;
    std::string barcode_name_pattern;
    std::vector<std::string> targets;
};

struct ClientStats {
    std::uint32_t input_read_count = 0;
    std::uint32_t output_read_count = 0;
};

struct ServerStatistics {
    std::uint64_t lifetime_reads_in = 0;
    std::uint64_t lifetime_reads_out = 0;
    std::uint64_t period_reads_in = 0;
    std::uint64_t period_reads_out = 0;
    std::vector<ClientStats> client_statistics;
};

/// The server's barcode kits, in reply order.
std::vector<BarcodeKit> get_barcode_kits(std::string address, uint32_t timeout);
/// The server's LAMP kits, in reply order.
std::vector<LampKit> get_lamp_kits(std::string address, uint32_t timeout);
/// The server's read counters and one entry per connected client.
ServerStatistics get_server_statistics(std::string address, uint32_t timeout);
/// The server's internal-state text, as sent (empty when the reply carries none).
std::string get_server_internal_state(std::string address, uint32_t timeout);
/// The aligner's help text and version: the reply text before and after its last newline.
/// A text with no newline, or ending in one, throws InvalidResponse "Could not retrieve minimap
/// help from server, invalid reply, missing version information"; the strings are then untouched.
void get_server_minimap_help_and_version(std::string& help, std::string& version, std::string address,
                                         uint32_t timeout);

/// Decoding of a RETURN_CONFIGS reply's kit lists. Throw InvalidResponse when the reply has no
/// ConfigData or no list of the kind.
std::vector<BarcodeKit> extract_barcoding_arrangements(ipc_tools::Message& reply);
std::vector<LampKit> extract_lamp_arrangements(ipc_tools::Message& reply);
BarcodeKit create_barcode_kit(const tavik_ipc::BarcodeKitDefinition& kit);
LampKit create_lamp_kit(const tavik_ipc::LampKitDefinition& kit);
ServerStatistics get_stats_from_message(const tavik_ipc::ServerStats& stats);

}  // namespace basecall_service::server_proxy
