/*
 * Exported one-shot queries. Each opens a trace that records the address and time-out, then runs
 * the internal proxy query in a lambda given to get_result. The lambda returns success when it
 * completes; an exception it throws is left to get_result to turn into the returned Result. Proxy
 * records are converted here into the exported types, and get_server_information extracts the
 * ServerInformation member from the internal-state text.
 */
#include "tavik/server_query.h"

#include <utility>

#include "client_api/get_result.h"

#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "client_api/kit_conversion.h"
#include "client_api/server_information.h"
#include "client_api/server_proxy.h"
#include "common/logger.h"
#include "common/tracing/trace_domain.h"

namespace tavik::server_query {

/// Names the trace domain "tavik::server_query::Trace" of the exported queries.
struct Trace {};

namespace {

namespace proxy = basecall_service::server_proxy;
using TraceScope = common::diagnostics::tracing::Trace;

// The name that get_server_minimap_help's error log lines are written under, passed to
// TAVIK_LOG_AS as the function name.
const char* const MINIMAP_HELP_LOG_FUNCTION =
    "tavik::server_query::get_server_minimap_help(std::string&, std::string&, std::string, uint32_t)"
    "::<lambda(const string&)>";

/// The scope of one exported query, with the address and time-out it was given.
TraceScope open_trace(const char* function, const std::string& address, std::uint32_t timeout) {
    // The caller keeps the returned scope until its query returns, so the trace covers the proxy
    // call too.
    TraceScope trace = common::diagnostics::tracing::TraceDomain<Trace>::create_trace(function);
    trace.message("address: " + address);
    trace.message("timeout: " + std::to_string(timeout));
    return trace;
}

/// Appends the definitions of `records` to `kits`, converted whole first so that a failure
/// leaves the list as it was.
template <typename Definition, typename Record, typename Convert>
void append_definitions(std::vector<Definition>& kits, const std::vector<Record>& records, Convert convert) {
    // Converting into a local vector first means that if convert throws on, say, the third of five
    // records, kits gains none of them.
    std::vector<Definition> definitions;
    definitions.reserve(records.size());
    for (const Record& record : records) {
        definitions.push_back(convert(record));
    }
    // Existing entries of kits are kept; the call appends rather than replaces.
    kits.insert(kits.end(), definitions.begin(), definitions.end());
}

}  // namespace

Result get_barcode_kits(std::vector<BarcodeKitDefinition>& kits, std::string address, std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_barcode_kits", address, timeout);
    return get_result([&] {
        // The proxy call runs before append_definitions is entered, so a transport failure also
        // leaves kits untouched.
        append_definitions(kits, proxy::get_barcode_kits(address, timeout), create_barcode_kit_definition);
        return Result::success;
    });
}

Result get_lamp_kits(std::vector<LampKitDefinition>& kits, std::string address, std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_lamp_kits", address, timeout);
    return get_result([&] {
        append_definitions(kits, proxy::get_lamp_kits(address, timeout), create_lamp_kit_definition);
        return Result::success;
    });
}

Result get_server_statistics(ServerStatistics& stats, std::string address, std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_server_statistics", address, timeout);
    return get_result([&] {
        const proxy::ServerStatistics server = proxy::get_server_statistics(address, timeout);
        // The four counters are overwritten, but client entries are appended to whatever stats
        // already held; reserving first grows the vector at most once.
        stats.client_statistics.reserve(stats.client_statistics.size() + server.client_statistics.size());
        stats.lifetime_reads_in = server.lifetime_reads_in;
        stats.lifetime_reads_out = server.lifetime_reads_out;
        stats.period_reads_in = server.period_reads_in;
        stats.period_reads_out = server.period_reads_out;
        for (const proxy::ClientStats& client : server.client_statistics) {
            stats.client_statistics.push_back(ClientStatistics{client.input_read_count, client.output_read_count});
        }
        return Result::success;
    });
}

Result get_server_internal_state(std::string& state, std::string address, std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_server_internal_state", address, timeout);
    return get_result([&] {
        // state is assigned only after the proxy call returns, so a failure leaves it as it was.
        state = proxy::get_server_internal_state(address, timeout);
        return Result::success;
    });
}

Result get_server_information(std::string& information, std::string address, std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_server_information", address, timeout);
    return get_result([&] {
        // Both the query and the extraction can throw; the extraction's runtime_error for a
        // missing member reaches get_result just as a transport failure does.
        information = extract_server_information(proxy::get_server_internal_state(address, timeout));
        return Result::success;
    });
}

Result get_server_minimap_help(std::string& help, std::string& version, std::string address,
                               std::uint32_t timeout) {
    const TraceScope trace = open_trace("get_server_minimap_help", address, timeout);
    return get_result(
        [&] {
            proxy::get_server_minimap_help_and_version(help, version, address, timeout);
            return Result::success;
        },
        [](const std::string& text) { TAVIK_LOG_AS(common::logging::error, MINIMAP_HELP_LOG_FUNCTION) << text; });
}

}  // namespace tavik::server_query
