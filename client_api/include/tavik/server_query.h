#pragma once
// One-shot queries of a basecall server, without a client and without registering on the
// server: its barcode and LAMP kits, its read statistics, its internal state and the server
// description inside it, and its aligner's help text and version.
//
// Each call opens its own connection to `address` ("ipc://<path>", a bare port on the local
// host, or "<host>:<port>" or "tcp://<host>:<port>" over TCP), sends one request, waits for the reply with up to four
// polls of `timeout` milliseconds, and closes the connection. Calls share nothing, so any
// thread may query, several at once; a call blocks its thread for the whole exchange.
//
// Every expected failure is a code, never an exception: timed_out (no server, or no reply in
// time), bad_request (the server refused the request), bad_reply (a reply of another protocol
// or that fails verification), invalid_response (a reply of the wrong kind, or without what the
// query needs), failed (anything else). On failure the out-arguments are left as they were.

#include <cstdint>
#include <string>
#include <vector>

#include "tavik/barcode_kit_definition.h"
#include "tavik/export.h"
#include "tavik/lamp_kit_definition.h"
#include "tavik/result_codes.h"

namespace tavik::server_query {

struct ClientStatistics {
    std::uint32_t input_read_count = 0;
    std::uint32_t output_read_count = 0;
};

struct ServerStatistics {
    std::uint64_t lifetime_reads_in = 0;   // reads received over the server's lifetime
    std::uint64_t lifetime_reads_out = 0;  // reads returned over its lifetime
    std::uint64_t period_reads_in = 0;     // reads received in the current statistics period
    std::uint64_t period_reads_out = 0;    // reads returned in the current period
    std::vector<ClientStatistics> client_statistics;  // one per connected client, in the server's order
};

/// Appends one definition per kit the server knows, in its order; existing elements stay.
TAVIK_EXPORT Result get_barcode_kits(std::vector<BarcodeKitDefinition>& kits, std::string address,
                                     std::uint32_t timeout);

/// Appends one definition per LAMP kit the server knows, in its order; existing elements stay.
TAVIK_EXPORT Result get_lamp_kits(std::vector<LampKitDefinition>& kits, std::string address, std::uint32_t timeout);

/// Overwrites the four counters and appends the server's client entries.
TAVIK_EXPORT Result get_server_statistics(ServerStatistics& stats, std::string address, std::uint32_t timeout);

/// Replaces `state` with the server's internal-state text.
TAVIK_EXPORT Result get_server_internal_state(std::string& state, std::string address, std::uint32_t timeout);

/// Replaces `information` with the value of the "ServerInformation" member of the internal state
/// (without the member's name), as compact JSON; failed when the state is not a JSON object
/// holding that member.
TAVIK_EXPORT Result get_server_information(std::string& information, std::string address, std::uint32_t timeout);

/// Replaces `help` and `version` with the aligner's help text and version. A failure also
/// makes a record on the error logger with the failure's text. Where it goes depends on the
/// logging set-up, which the first TavikClient made in the process applies: after that, to
/// standard error as "[qel/error] <function>: <text>"; before it (no sink set up), the logging
/// library's own default writes it to standard output, marked "[info]" (that default does not
/// know the library's severities).
TAVIK_EXPORT Result get_server_minimap_help(std::string& help, std::string& version, std::string address,
                                            std::uint32_t timeout);

}  // namespace tavik::server_query
