/*
 * Implements the one-shot server queries. Each builds a request, sends it through exchange on a
 * fresh broker, checks the reply's kind and decodes the flatbuffer payload into plain structs. The
 * kit queries require RETURN_CONFIGS, then hand the reply to the extract functions. Those call
 * config_data and decode_kits, applying create_barcode_kit or create_lamp_kit to each entry.
 * Wrong-kind or incomplete replies go through invalid_reply, which builds the text from a
 * per-query prefix and the reply's kind name and throws InvalidResponse.
 */
#include "client_api/server_proxy.h"

#include <utility>

#include "basecall_client/received_fields.h"
#include "common/tracing/trace_domain.h"
#include "ipc_tools/exceptions.h"
#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/message_type.h"
#include "ipc_tools/request_broker.h"

namespace basecall_service::server_proxy {

namespace {

using common::diagnostics::tracing::TraceDomain;
using ipc_tools::Message;
using ipc_tools::MessageType;
using TraceScope = common::diagnostics::tracing::Trace;
using Domain = TraceDomain<Trace>;

const char* const BARCODE_KITS_PREFIX = "Could not retrieve barcode kits from server, invalid reply: ";
const char* const LAMP_KITS_PREFIX = "Could not retrieve lamp kits from server, invalid reply: ";
const char* const STATISTICS_PREFIX = "Could not retrieve statistics from server, invalid reply: ";
const char* const STATE_PREFIX = "Could not retrieve state from server, invalid reply: ";
const char* const MINIMAP_HELP_PREFIX = "Could not retrieve minimap help from server, invalid reply: ";
const char* const MISSING_VERSION_TEXT =
    "Could not retrieve minimap help from server, invalid reply, missing version information";

/// One exchange on a broker of its own, destroyed (socket and context) on every path.
Message exchange(const std::string& address, uint32_t timeout, Message request) {
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(address, timeout);
    Message reply;
    // send_request fills reply in place; nothing here catches, so any exception from the broker
    // passes through to the caller.
    broker.send_request(request, reply);
    return reply;
}

/// The wrong-kind failure: the prefix and the reply's kind name, written into `trace` when given.
[[noreturn]] void invalid_reply(const std::string& prefix, MessageType type, TraceScope* trace,
                                const std::string& detail = {}) {
    // For a statistics reply of the wrong kind, the text is the statistics prefix followed by the
    // kind's name from message_type_as_string. After that comes detail, which only the minimap
    // query fills.
    const std::string text = prefix + ipc_tools::message_type_as_string(type) + detail;
    if (trace != nullptr) {
        trace->message(text);
    }
    throw ipc_tools::InvalidResponse(text);
}

const tavik_ipc::ConfigData* config_data(const Message& reply, const char* prefix) {
    // A reply whose payload is not ConfigData counts as the wrong kind; here no trace receives the
    // text.
    const auto* data = reply.get_message_data()->content_as_ConfigData();
    if (data == nullptr) {
        invalid_reply(prefix, reply.get_type(), nullptr);
    }
    return data;
}

// A request that carries only its kind; the empty strings and the zero fill the constructor's
// other arguments.
Message simple_request(MessageType type) { return Message(type, "", 0, ""); }

/// One record per element of a reply's kit list, in list order; a reply without the list is
/// of the wrong kind.
template <typename Table, typename Create>
auto decode_kits(const flatbuffers::Vector<flatbuffers::Offset<Table>>* kits, const Message& reply,
                 const char* prefix, Create create) {
    if (kits == nullptr) {
        invalid_reply(prefix, reply.get_type(), nullptr);
    }
    // The element type is whatever create returns for an element. decltype does not evaluate the
    // call, so Get(0) is never read, even for an empty list.
    std::vector<decltype(create(*kits->Get(0)))> records;
    // Reserving the list's size up front gives one allocation for the whole reply.
    records.reserve(kits->size());
    for (const Table* kit : *kits) {
        records.push_back(create(*kit));
    }
    return records;
}

}  // namespace

std::vector<BarcodeKit> get_barcode_kits(std::string address, uint32_t timeout) {
    TraceScope trace = Domain::create_trace("get_barcode_kits");
    Message reply = exchange(address, timeout, simple_request(ipc_tools::GET_BARCODE_KITS));
    // Checked before decoding: a reply of any other kind fails with the barcode prefix and the
    // kind's name.
    if (reply.get_type() != ipc_tools::RETURN_CONFIGS) {
        invalid_reply(BARCODE_KITS_PREFIX, reply.get_type(), nullptr);
    }
    return extract_barcoding_arrangements(reply);
}

std::vector<LampKit> get_lamp_kits(std::string address, uint32_t timeout) {
    TraceScope trace = Domain::create_trace("get_lamp_kits");
    Message reply = exchange(address, timeout, simple_request(ipc_tools::GET_LAMP_KITS));
    if (reply.get_type() != ipc_tools::RETURN_CONFIGS) {
        invalid_reply(LAMP_KITS_PREFIX, reply.get_type(), nullptr);
    }
    return extract_lamp_arrangements(reply);
}

ServerStatistics get_server_statistics(std::string address, uint32_t timeout) {
    TraceScope trace = Domain::create_trace("get_server_statistics");
    Message reply = exchange(address, timeout, simple_request(ipc_tools::GET_STATISTICS));
    if (reply.get_type() != ipc_tools::RETURN_STATISTICS) {
        // Unlike the kit queries, statistics failures pass the trace, so the failure text is also
        // written to this query's trace.
        invalid_reply(STATISTICS_PREFIX, reply.get_type(), &trace);
    }
    // The kind can match while the payload is still not ServerStats; that case throws the same
    // way.
    const auto* stats = reply.get_message_data()->content_as_ServerStats();
    if (stats == nullptr) {
        invalid_reply(STATISTICS_PREFIX, reply.get_type(), &trace);
    }
    return get_stats_from_message(*stats);
}

std::string get_server_internal_state(std::string address, uint32_t timeout) {
    TraceScope trace = Domain::create_trace("get_server_internal_state");
    Message reply = exchange(address, timeout, ipc_tools::create_query_request(ipc_tools::QueryCode::internal_state, ""));
    if (reply.get_type() != ipc_tools::RESPONSE) {
        invalid_reply(STATE_PREFIX, reply.get_type(), &trace);
    }
    return ipc_tools::simple_reply_text(reply);
}

void get_server_minimap_help_and_version(std::string& help, std::string& version, std::string address,
                                         uint32_t timeout) {
    TraceScope trace = Domain::create_trace("get_server_minimap_help_and_version");
    Message reply = exchange(address, timeout, ipc_tools::create_query_request(ipc_tools::QueryCode::minimap_help, ""));
    if (reply.get_type() != ipc_tools::RESPONSE) {
        // A REQUEST_FAILED reply also gets the server's own reply text appended after a space.
        const std::string detail =
            reply.get_type() == ipc_tools::REQUEST_FAILED ? " " + ipc_tools::simple_reply_text(reply) : std::string();
        invalid_reply(MINIMAP_HELP_PREFIX, reply.get_type(), &trace, detail);
    }
    const std::string text = ipc_tools::simple_reply_text(reply);
    // rfind splits at the last newline, so the help may itself span lines. For example, "usage\n-x
    // opt\n2.24" gives help "usage\n-x opt" and version "2.24". The newline + 1 == size test
    // rejects an empty version such as "usage\n".
    const std::size_t newline = text.rfind('\n');
    if (newline == std::string::npos || newline + 1 == text.size()) {
        trace.message(MISSING_VERSION_TEXT);
        throw ipc_tools::InvalidResponse(MISSING_VERSION_TEXT);
    }
    help = text.substr(0, newline);
    version = text.substr(newline + 1);
    trace.message("help: " + help);
    trace.message("version: " + version);
}

std::vector<BarcodeKit> extract_barcoding_arrangements(ipc_tools::Message& reply) {
    TraceScope trace = Domain::create_trace("extract_barcoding_arrangements");
    return decode_kits(config_data(reply, BARCODE_KITS_PREFIX)->barcode_kits(), reply, BARCODE_KITS_PREFIX,
                       create_barcode_kit);
}

std::vector<LampKit> extract_lamp_arrangements(ipc_tools::Message& reply) {
    TraceScope trace = Domain::create_trace("extract_lamp_arrangements");
    return decode_kits(config_data(reply, LAMP_KITS_PREFIX)->lamp_kits(), reply, LAMP_KITS_PREFIX, create_lamp_kit);
}

BarcodeKit create_barcode_kit(const tavik_ipc::BarcodeKitDefinition& kit) {
    TraceScope trace = Domain::create_trace("create_barcode_kit");
    BarcodeKit record;
    record.kit_name = text_of(kit.kit_name());
    record.first_index = kit.first_index();
    record.last_index = kit.last_index();
    record.first_inner_index = kit.first_inner_index();
    record.last_inner_index = kit.last_inner_index();
    record.is_dual = kit.is_dual();
    record.is_both_ends = kit.is_both_ends();
    record.uses_barcode_12a = kit.uses_barcode_12a();
    record.barcode_name_pattern = text_of(kit.barcode_name_pattern());
    return record;
}

LampKit create_lamp_kit(const tavik_ipc::LampKitDefinition& kit) {
    TraceScope trace = Domain::create_trace("create_lamp_kit");
    LampKit record;
    record.kit_name = text_of(kit.kit_name());
    record.first_index = kit.first_index();
    record.last_index = kit.last_index();
    record.barcode_name_pattern = text_of(kit.barcode_name_pattern());
    // The target list can be absent; then record.targets stays empty instead of the decoding
    // failing.
    if (kit.targets() != nullptr) {
        for (const flatbuffers::String* target : *kit.targets()) {
            record.targets.push_back(text_of(target));
        }
    }
    return record;
}

ServerStatistics get_stats_from_message(const tavik_ipc::ServerStats& stats) {
    TraceScope trace = Domain::create_trace("get_stats_from_message");
    ServerStatistics result;
    result.lifetime_reads_in = stats.lifetime_reads_in();
    result.lifetime_reads_out = stats.lifetime_reads_out();
    result.period_reads_in = stats.period_reads_in();
    result.period_reads_out = stats.period_reads_out();
    // An absent client list gives an empty client_statistics, indistinguishable from a list with
    // no entries.
    if (stats.client_statistics() != nullptr) {
        for (const tavik_ipc::ClientStatsData* client : *stats.client_statistics()) {
            // One ClientStats per client entry, in reply order.
            result.client_statistics.push_back(ClientStats{client->input_read_count(), client->output_read_count()});
        }
    }
    return result;
}

}  // namespace basecall_service::server_proxy
