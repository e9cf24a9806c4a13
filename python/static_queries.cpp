/*
 * Exposes one-shot server queries and the two version getters as static methods of the Python
 * TavikClient class. Each query function runs a server_query call through run_query, with the
 * interpreter lock released. It then builds Python dicts and lists from the C++ result with the
 * lock held, and pairs them with the Result code through with_code, which drops the payload unless
 * the result is success. get_server_information alone skips with_code and returns its text
 * whatever the result. register_static_queries binds every query with def_query, which makes
 * address and timeout positional only, and builds the help texts from the macros.
 */
#include "python/static_queries.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "python/exit_safe_unlock.h"
#include "tavik/server_query.h"
#include "tavik/tavik_client.h"

namespace py = pybind11;
using tavik::server_query::BarcodeKitDefinition;
using tavik::server_query::LampKitDefinition;
using tavik::server_query::ServerStatistics;

namespace tavik::python {
namespace {

// What every query's help text lists after its own lines: its arguments, then the payload's
// rule and the codes.
#define TAVIK_QUERY_ARGUMENTS                                                                         \
    "    address: the server's address (\"host:port\", \"tcp://host:port\", a bare port on\n"         \
    "        the local host, or \"ipc://path\").\n"                                                   \
    "    timeout: time to wait for each server message, in milliseconds, per poll: the query\n"       \
    "        waits up to four polls (4 * timeout) for the reply before it answers timed_out.\n"       \
    "Both are positional only.\n\n"
// Adjacent string literals concatenate, so these macros splice into each docstring at compile
// time; CODES lists every result name a query may return.
#define TAVIK_QUERY_CODES                                                                             \
    "    success\n"                                                                                   \
    "    failed: an exception was thrown.\n"                                                          \
    "    bad_reply: the reply could not be read (malformed, or of another protocol version).\n"       \
    "    bad_request: the request was rejected by the server.\n"                                      \
    "    invalid_response: the reply was not of the expected kind.\n"                                 \
    "    timed_out: no server at the address, or no answer in time.\n"
// RESULT is ARGUMENTS, then the None-unless-success sentence, then CODES; get_server_information
// puts its own return sentence between ARGUMENTS and CODES because its payload is never None.
#define TAVIK_QUERY_RESULT                                                                            \
    TAVIK_QUERY_ARGUMENTS "Returns a tuple of the payload (None unless success) and a result code:\n" \
    TAVIK_QUERY_CODES

// Seeded into the output string before the query, so it is what get_server_information returns
// whenever the query leaves the string untouched; the result code is not checked there.
constexpr const char* NO_INFORMATION = "No information available";

// Runs one query with the interpreter lock released (a daemon thread may still be waiting in it
// when the interpreter exits); the address is moved into the call.
template <typename Out, typename Query>
Result run_query(Query query, Out& out, std::string address, std::uint32_t timeout) {
    // Only the query call runs without the interpreter lock; out and address are plain C++ values,
    // so nothing Python is touched until the lock returns when unlocked is destroyed after the
    // call yields its result.
    ExitSafeUnlock unlocked;
    return query(out, std::move(address), timeout);
}

// Pairs a payload with its code and replaces the payload by None for any non-success code: a kit
// list partly filled before a timed_out reply becomes (None, timed_out).
py::tuple with_code(py::object payload, Result result) {
    return py::make_tuple(result == Result::success ? std::move(payload) : py::none(), result);
}

// Keys match the accessor names one for one, so the Python dict carries the same seven fields the
// docstring lists.
py::dict barcode_kit_to_dict(const BarcodeKitDefinition& kit) {
    py::dict values;
    values["kit_name"] = kit.kit_name();
    values["first_index"] = kit.first_index();
    values["last_index"] = kit.last_index();
    values["first_inner_index"] = kit.first_inner_index();
    values["last_inner_index"] = kit.last_inner_index();
    values["is_both_ends"] = kit.is_both_ends();
    values["is_dual"] = kit.is_dual();
    return values;
}

py::dict lamp_kit_to_dict(const LampKitDefinition& kit) {
    py::dict values;
    values["kit_name"] = kit.kit_name();
    values["first_index"] = kit.first_index();
    values["last_index"] = kit.last_index();
    // Each target is cast on its own and appended, giving a fresh Python list per kit.
    py::list targets;
    for (const auto& target : kit.targets()) {
        targets.append(py::cast(target));
    }
    values["targets"] = targets;
    return values;
}

// A kit query: one dict per kit, in the server's order.
template <typename Kit>
py::tuple kit_query(Result (*query)(std::vector<Kit>&, std::string, std::uint32_t), py::dict (*to_dict)(const Kit&),
                    std::string address, std::uint32_t timeout) {
    // Filled by the query with the lock released; its dicts are built even on failure, and
    // with_code then discards them.
    std::vector<Kit> kits;
    const Result result = run_query(query, kits, std::move(address), timeout);
    py::list out;
    for (const auto& kit : kits) {
        out.append(to_dict(kit));
    }
    return with_code(out, result);
}

py::tuple get_barcode_kits(std::string address, std::uint32_t timeout) {
    return kit_query(&server_query::get_barcode_kits, &barcode_kit_to_dict, std::move(address), timeout);
}

py::tuple get_lamp_kits(std::string address, std::uint32_t timeout) {
    return kit_query(&server_query::get_lamp_kits, &lamp_kit_to_dict, std::move(address), timeout);
}

py::tuple get_server_stats(std::string address, std::uint32_t timeout) {
    // Default-constructed and read field by field whatever the result; with_code then drops the
    // dict unless the result is success.
    ServerStatistics stats;
    const Result result = run_query(&server_query::get_server_statistics, stats, std::move(address), timeout);
    py::dict out;
    out["lifetime_reads_in"] = stats.lifetime_reads_in;
    out["lifetime_reads_out"] = stats.lifetime_reads_out;
    out["period_reads_in"] = stats.period_reads_in;
    out["period_reads_out"] = stats.period_reads_out;
    // One dict per entry of client_statistics, in the vector's order.
    py::list clients;
    for (const auto& client : stats.client_statistics) {
        py::dict counts;
        counts["input_read_count"] = client.input_read_count;
        counts["output_read_count"] = client.output_read_count;
        clients.append(counts);
    }
    out["client_statistics"] = clients;
    return with_code(out, result);
}

py::tuple get_server_information(std::string address, std::uint32_t timeout) {
    std::string information = NO_INFORMATION;
    const Result result =
            run_query(&server_query::get_server_information, information, std::move(address), timeout);
    // No with_code here: the text goes back for every result, so a failure still yields a str
    // payload.
    return py::make_tuple(py::cast(information), result);
}

py::tuple get_server_internal_state(std::string address, std::uint32_t timeout) {
    // Empty until the query writes it; a non-success result returns None instead.
    std::string state;
    const Result result =
            run_query(&server_query::get_server_internal_state, state, std::move(address), timeout);
    return with_code(py::cast(state), result);
}

// Turns a VersionTag into a tuple of its three fields, in major, minor, patch order.
py::tuple version_numbers(const VersionTag& version) {
    return py::make_tuple(version.major, version.minor, version.patch);
}

// The arguments are named in the signature but stay positional only, as they always were.
template <typename Query>
void def_query(py::class_<TavikClientPy>& client, const char* name, Query query, const char* doc) {
    // def_static binds without an instance; py::pos_only after both arguments makes them
    // positional only, so pybind11 rejects address= or timeout= keywords.
    client.def_static(name, query, doc, py::arg("address"), py::arg("timeout"), py::pos_only());
}

}  // namespace

// Each query is bound through def_query with its help text; the two version getters take no
// arguments and are bound directly.
void register_static_queries(py::class_<TavikClientPy>& client) {
    def_query(client, "get_barcode_kits", &get_barcode_kits,
              "Query method for retrieving barcode kits supported by the server.\n\n"
              "The payload is a list of dicts with the keys kit_name, first_index, last_index,\n"
              "first_inner_index, last_inner_index, is_both_ends and is_dual.\n\n" TAVIK_QUERY_RESULT);
    def_query(client, "get_lamp_kits", &get_lamp_kits,
              "Query method for retrieving lamp kits supported by the server.\n\n"
              "The payload is a list of dicts with the keys kit_name, first_index, last_index\n"
              "and targets (a list of str).\n\n" TAVIK_QUERY_RESULT);
    def_query(client, "get_server_stats", &get_server_stats,
              "Query method for retrieving the server statistics.\n\n"
              "The payload is a dict with the keys lifetime_reads_in, lifetime_reads_out,\n"
              "period_reads_in, period_reads_out and client_statistics (one dict per\n"
              "connected client, with input_read_count and output_read_count).\n\n" TAVIK_QUERY_RESULT);
    def_query(client, "get_server_information", &get_server_information,
              "Confirm that a server at the specified address exists, and get basic information "
              "about it.\n\n"
              "The payload is a str whatever the result: on success, the JSON-encoded server\n"
              "information, that is the value of the \"ServerInformation\" member of the server's\n"
              "internal state (see get_server_internal_state), written without that name around it;\n"
              "otherwise \"No information available\" (the result is failed when the server's state\n"
              "has no such member). For example, of a server whose state holds\n"
              "    {\"ServerInformation\": {\"tavik_version\": \"7.2.15\", \"protocol_version\": \"16.0.0\",\n"
              "     \"processing mode [CPU|GPU]\": \"GPU\",\n"
              "     \"CUDA Devices\": {\"num devices\": 1,\n"
              "         \"device_0\": {\"ID\": 0, \"name\": \"Tesla V100-PCIE-16GB\"}},\n"
              "     \"Unused CUDA Devices\": {\"num devices\": 1,\n"
              "         \"device_1\": {\"ID\": 1, \"name\": \"NVIDIA GeForce GTX 1080 Ti\"}}}}\n"
              "the payload is {\"tavik_version\":\"7.2.15\",\"protocol_version\":\"16.0.0\",...}, so\n"
              "json.loads(payload)[\"tavik_version\"] reads a field. Fields may be added in later\n"
              "versions.\n\n" TAVIK_QUERY_ARGUMENTS
              "Returns a tuple of the payload and a result code:\n" TAVIK_QUERY_CODES);
    def_query(client, "get_server_internal_state", &get_server_internal_state,
              "For diagnostics/debugging use only.\n\n"
              "The payload is the server's internal-state text.\n\n" TAVIK_QUERY_RESULT);
    // Capture-free lambdas call TavikClient's static getter on each call and convert the tag with
    // version_numbers.
    client.def_static(
            "get_software_version", [] { return version_numbers(TavikClient::get_software_version()); },
            "Get the Tavik software version that the library was compiled from.\n\n"
            "Returns a tuple (major, minor, patch).");
    client.def_static(
            "get_protocol_version", [] { return version_numbers(TavikClient::get_protocol_version()); },
            "Get the Tavik protocol version that the server client is using.\n\n"
            "Returns a tuple (major, minor, patch).");
}

}  // namespace tavik::python

#undef TAVIK_QUERY_RESULT
#undef TAVIK_QUERY_CODES
#undef TAVIK_QUERY_ARGUMENTS
