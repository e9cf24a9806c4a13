/*
 * Serves one request frame at a time. handle parses and logs it, then answers BAD_REQUEST for a
 * frame that did not parse, applies the first fault the plan fires, or dispatches by kind.
 * Dispatch answers server-wide requests (connect, file loads, listings, statistics, queries)
 * itself and hands the rest to the ClientSession keyed by the request's connection id. Loaded
 * configurations, indices and BED files live in three FileLoads and clients in m_sessions; handle,
 * refuse_frames, forget_clients, reset and client_count take m_mutex, while the fault plan has its
 * own lock. Result-spoiling faults reach the result code through m_result_fault, which is set only
 * for the span of one dispatch.
 */
#include "standin_server/protocol.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_server/request_parsing.h"

namespace standin_server {

namespace {

using namespace tavik_ipc;

// Query codes compared with the request's value in query; any other value is answered BAD_REQUEST.
constexpr uint32_t QUERY_INTERNAL_STATE = 1;
constexpr uint32_t QUERY_ALIGNER_HELP = 2;
// Both are used only by reply_of_kind to build a read that arrived through no request; the step
// count is passed for the next-block case so that a second block exists to be taken.
constexpr std::size_t FAULT_READ_SAMPLES = 600;       // the read that a reply of another kind carries
constexpr uint32_t FAULT_READ_STEPS_PER_BLOCK = 40;   // in several blocks, so that a further one exists

// Compares against the generated enum names, so the text must equal a name exactly, e.g.
// "NOT_READY"; on nullopt callers fall back to REQUEST_FAILED or to further kinds.
std::optional<SimpleReplyType> reply_type_from_name(const std::string& name) {
    for (const SimpleReplyType type : EnumValuesSimpleReplyType()) {
        if (name == EnumNameSimpleReplyType(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// Splits on any whitespace; runs of spaces yield no empty words, and empty text yields an empty
// list.
std::vector<std::string> split_words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

// Scenario faults are copied into the plan here, so they count occurrences from the very first
// request, like rules added later.
StandinProtocol::StandinProtocol(Scenario scenario, RequestLog& log) : m_scenario(std::move(scenario)), m_log(log) {
    for (const FaultRule& rule : m_scenario.faults) {
        m_faults.add(rule);
    }
}

StandinProtocol::Reply StandinProtocol::simple(SimpleReplyType type, uint32_t value, const std::string& text) {
    return Reply{EnumNameSimpleReplyType(type), frames::simple_reply(type, value, text)};
}

StandinProtocol::Outcome StandinProtocol::handle(const uint8_t* data, std::size_t size) {
    // The arrival time is taken before the lock, so a request that waits on the mutex is judged
    // for idleness and logged by when it came in.
    const Clock::time_point arrival = Clock::now();
    // The socket hands frames over at any address, but the fields are read in
    // place: a frame not aligned for its largest scalar gets an aligned home.
    // Most large frames already are, and are not copied.
    std::vector<uint8_t> aligned;
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(flatbuffers::largest_scalar_t) != 0) {
        aligned.assign(data, data + size);
        data = aligned.data();
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // Idle sessions are pruned before parsing, so a client whose timeout passed is already gone
    // when this request looks it up.
    forget_idle_clients(arrival);
    Outcome outcome;
    LoggedRequest entry;
    entry.time = arrival;
    // The log entry is filled from the parse whether or not it succeeded, so malformed requests
    // are logged with whatever fields were read.
    const ParsedRequest parsed = parse_request(data, size);
    entry.kind = parsed.request.kind;
    entry.connection_id = parsed.request.connection_id;
    entry.value = parsed.request.value;
    entry.text = parsed.request.text;
    entry.read_tag = parsed.request.read_tag;
    entry.block_index = parsed.request.block_index;

    Reply reply;
    try {
        if (!parsed.error.empty()) {
            reply = simple(SimpleReplyType_BAD_REQUEST, 0, parsed.error);
        } else if (const auto rule = m_faults.match(parsed.request.kind, block_index_of(parsed.request))) {
            reply = apply_fault(*rule, parsed.request, outcome);
        } else {
            reply = dispatch(parsed.request);
        }
    } catch (const std::exception& failure) {
        // Cleared here too, because an exception thrown from dispatch inside apply_fault skips the
        // reset there and would otherwise leave later requests spoiled.
        m_result_fault = nullptr;
        // The server thread must survive anything one request causes; the client hears why.
        outcome.delay = std::chrono::milliseconds(0);
        reply = simple(SimpleReplyType_BAD_REQUEST, 0, std::string("Stand-in server failed: ") + failure.what());
    }
    // An empty kind comes from a default Reply, as no_reply returns, so outcome.reply stays empty
    // and the request goes unanswered; the log then records an empty reply.
    if (!reply.kind.empty()) {
        outcome.reply = std::move(reply.frame);
    }
    // Looked up after serving: a session that this request removed (DISCONNECT, restart) is not
    // found, while one that remains restarts its idle clock from this arrival.
    if (ClientSession* session = session_of(parsed.request)) {
        session->last_request = arrival;
    }
    entry.reply = reply.kind;
    m_log.append(std::move(entry));
    return outcome;
}

// A multi-frame request is refused without reading any frame, so it is logged as UNREADABLE, no
// fault is consulted and no idle client is pruned.
StandinProtocol::Outcome StandinProtocol::refuse_frames(std::size_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoggedRequest entry;
    entry.time = Clock::now();
    entry.kind = "UNREADABLE";
    entry.reply = EnumNameSimpleReplyType(SimpleReplyType_BAD_REQUEST);
    m_log.append(std::move(entry));
    Outcome outcome;
    outcome.reply = frames::simple_reply(SimpleReplyType_BAD_REQUEST, 0,
                                         "Request of " + std::to_string(frames) + " frames; a request is one frame");
    return outcome;
}

void StandinProtocol::forget_idle_clients(Clock::time_point now) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const ClientSession& session = it->second;
        // A timeout of zero, what connect sets when timeout_interval is absent, means never idle.
        // Example: timeout 500 ms and a last request at t, then a request at t + 501 ms erases the
        // session.
        if (session.timeout.count() > 0 && now - session.last_request > session.timeout) {
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

// Raw-block requests carry their own index; GET_NEXT_CALLED_BLOCK uses the index its session would
// fetch next, so a rule bound to block 2 fires on the fetch of block 2. Without a session, or for
// any other kind, the result is -1.
int64_t StandinProtocol::block_index_of(const IncomingRequest& request) {
    if (request.block != nullptr) {
        return request.block_index;
    }
    if (request.kind == "GET_NEXT_CALLED_BLOCK") {
        const ClientSession* session = session_of(request);
        return session == nullptr ? -1 : session->next_called_index;
    }
    return -1;
}

// Index loads are keyed by path plus aligner options, so each key is parsed again and only its
// path compared; a path loaded with two option strings is still listed once by indices().
bool StandinProtocol::index_loaded(const std::string& path) const {
    for (const std::string& text : m_indices.loaded) {
        if (parse_index_load_text(text).path == path) {
            return true;
        }
    }
    return false;
}

// Decides the reply for a fired rule. Some actions answer without serving the request, others
// serve it through dispatch and then alter the frame, or set delay or multipart on the outcome for
// the transport to act on.
StandinProtocol::Reply StandinProtocol::apply_fault(const FaultRule& rule, const IncomingRequest& request, Outcome& outcome) {
    switch (rule.action) {
        case FaultAction::no_reply:
            return Reply{};
        case FaultAction::wrong_kind:
            return reply_of_kind(rule);
        case FaultAction::not_ready:
            return simple(SimpleReplyType_NOT_READY);
        case FaultAction::multipart:
            outcome.multipart = true;
            return dispatch(request);
        case FaultAction::omit:
            // Only these two fields are cut from the finished frame; every other omitted field is
            // a called-block part, spoiled during dispatch like the actions below.
            if (rule.field == "kit_list" || rule.field == "content") {
                return without_part(rule, request);
            }
            [[fallthrough]];
        case FaultAction::beyond_totals:
        case FaultAction::foreign_block:
        case FaultAction::unknown_read_tag:
        case FaultAction::zero_duration:
        case FaultAction::repeated_read_tag: {
            // These spoil the results that the request returns, while it is served as usual.
            m_result_fault = &rule;
            Reply reply = dispatch(request);
            m_result_fault = nullptr;
            return reply;
        }
        case FaultAction::bad_request:
            return simple(SimpleReplyType_BAD_REQUEST, 0, rule.text);
        case FaultAction::none_pending_lost:
            if (ClientSession* session = session_of(request)) {
                // All four queues are emptied, so none of the session's reads can come back later;
                // a request without a session still gets NONE_PENDING with value 1.
                session->receiving.clear();
                session->ready.clear();
                session->outbox.clear();
                session->in_transit.clear();
            }
            return simple(SimpleReplyType_NONE_PENDING, 1);
        case FaultAction::restart:
            // Dropping the sessions and raising the generation makes every id issued afterwards
            // differ from earlier ones, while loaded files stay; the request is then served, so
            // anything but CONNECT gets CLIENT_NOT_RECOGNISED.
            m_sessions.clear();
            ++m_generation;
            return dispatch(request);
        case FaultAction::delay:
            outcome.delay = std::chrono::milliseconds(rule.delay_ms);
            return dispatch(request);
        case FaultAction::truncate: {
            Reply reply = dispatch(request);
            // Example: a 200-byte reply with bytes 0 keeps 100; with bytes 500 the min keeps all
            // 200.
            const std::size_t keep = rule.bytes == 0 ? reply.frame.size() / 2 : rule.bytes;
            reply.frame.resize(std::min(keep, reply.frame.size()));
            return reply;
        }
        case FaultAction::wrong_identifier: {
            Reply reply = dispatch(request);
            // Frames shorter than 8 bytes are sent unchanged; otherwise bytes 4 to 7 take the
            // first four bytes of identifier.
            if (reply.frame.size() >= 8) {
                std::memcpy(reply.frame.data() + 4, rule.identifier.data(), 4);
            }
            return reply;
        }
    }
    // Reached only for an action value outside the enumerators listed above.
    return dispatch(request);
}

// Simple reply names are tried first, then the two listing replies, which reflect the current
// server state; the three read replies need at least one scenario configuration, else BAD_REQUEST.
StandinProtocol::Reply StandinProtocol::reply_of_kind(const FaultRule& rule) {
    if (const auto type = reply_type_from_name(rule.reply_kind)) {
        return simple(*type, rule.value, rule.text);
    }
    if (rule.reply_kind == "RETURN_CONFIGS") {
        return configurations();
    }
    if (rule.reply_kind == "RETURN_STATISTICS") {
        return statistics();
    }
    const bool first = rule.reply_kind == "RETURN_FIRST_CALLED_BLOCK";
    const bool next = rule.reply_kind == "RETURN_NEXT_CALLED_BLOCK";
    const bool batch = rule.reply_kind == "RETURN_COMPLETED_BATCH";
    if ((!first && !next && !batch) || m_scenario.configs.empty()) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, "Fault names an unknown reply kind: " + rule.reply_kind);
    }
    // A read nobody sent, with the fault's value as its read tag.
    ReceivedRead read;
    // The rule's value doubles as the read tag, so a test can pick a tag the client never sent.
    read.identity.read_tag = rule.value;
    read.identity.read_id = "standin_fault_read";
    read.identity.strand_id = read.identity.read_id;
    read.calibration = Calibration{0.0f, 1.0f};
    read.signal.assign(FAULT_READ_SAMPLES, 0);
    for (std::size_t i = 0; i < read.signal.size(); ++i) {
        // Deterministic signal: sample i is 400 + (7i mod 90), e.g. 400, 407, and sample 13 gives
        // 400 + 91 mod 90 = 401; the duration then equals the 600 samples.
        read.signal[i] = static_cast<int16_t>(400 + (i * 7) % 90);
    }
    read.identity.duration = static_cast<uint32_t>(read.signal.size());
    ResultContext context;
    // The scenario's first configuration shapes the result, whatever configuration any client
    // connected with.
    context.config = &m_scenario.configs.front();
    const ReadResult result = make_result(read, context);
    if (batch) {
        return Reply{rule.reply_kind, frames::completed_batch({result})};
    }
    // The first block is index 0 of a split with 0 steps per block; the next block is index 1,
    // which at() requires to exist, and its exception would end in handle's catch.
    std::vector<frames::Frame> blocks = frames::called_blocks(result, first ? 0 : FAULT_READ_STEPS_PER_BLOCK);
    return Reply{rule.reply_kind, std::move(blocks.at(first ? 0 : 1))};
}

StandinProtocol::Reply StandinProtocol::without_part(const FaultRule& rule, const IncomingRequest& request) {
    Reply reply = dispatch(request);
    // kit_list applies only when the request produced RETURN_CONFIGS; any other reply passes
    // unchanged.
    if (rule.field == "kit_list" && reply.kind == "RETURN_CONFIGS") {
        reply.frame = frames::empty_config_data();
    } else if (rule.field == "content" && reply.frame.size() >= 8) {
        // The content type is read from the dispatched frame, so the table-less frame keeps the
        // kind of reply the request expected.
        reply.frame = frames::without_content(GetMessageData(reply.frame.data())->content_type());
    }
    return reply;
}

ClientSession* StandinProtocol::session_of(const IncomingRequest& request) {
    const auto it = m_sessions.find(request.connection_id);
    return it == m_sessions.end() ? nullptr : &it->second;
}

// Server-wide kinds are checked before any session lookup, so they work without connecting; only
// what follows requires the request's connection id to name a live session.
StandinProtocol::Reply StandinProtocol::dispatch(const IncomingRequest& request) {
    const std::string& kind = request.kind;
    if (kind == "CONNECT") {
        return connect(request);
    }
    if (kind == "LOAD_CONFIG") {
        // The lambda maps the configuration name to its load behaviour, or null when the scenario
        // does not know it.
        return load(m_configs, [&]() -> const LoadBehaviour* {
            const BasecallConfig* config = m_scenario.find_config(request.text);
            return config == nullptr ? nullptr : &config->load;
        }(), request.text, "Unknown basecall configuration: " + request.text);
    }
    if (kind == "LOAD_INDEX") {
        return load_index(request);
    }
    if (kind == "LOAD_BED") {
        const BedFile* bed = m_scenario.find_bed(request.text);
        return load(m_beds, bed == nullptr ? nullptr : &bed->load, request.text,
                    "Unknown BED file: " + request.text);
    }
    if (kind == "GET_CONFIGS") {
        return configurations();
    }
    if (kind == "GET_INDICES") {
        return indices();
    }
    if (kind == "GET_BARCODE_KITS") {
        return Reply{"RETURN_CONFIGS", frames::barcode_kits(m_scenario.barcode_kits)};
    }
    if (kind == "GET_LAMP_KITS") {
        return Reply{"RETURN_CONFIGS", frames::lamp_kits(m_scenario.lamp_kits)};
    }
    if (kind == "GET_STATISTICS") {
        return statistics();
    }
    if (kind == "QUERY") {
        return query(request);
    }
    // rfind at position 0 is a prefix test.
    if (kind.rfind("UNKNOWN_", 0) == 0) {
        // A request this server cannot classify is the client's mistake, not a restart.
        return simple(SimpleReplyType_BAD_REQUEST, 0, "Unknown request type: " + kind);
    }
    if (kind == "TERMINATE") {
        return simple(SimpleReplyType_BAD_REQUEST, 0, "TERMINATE is not served by the stand-in server");
    }

    // Everything else belongs to a registered client.
    ClientSession* session = session_of(request);
    if (session == nullptr) {
        return simple(SimpleReplyType_CLIENT_NOT_RECOGNISED);
    }
    if (kind == "DISCONNECT") {
        return disconnect(request);
    }
    if (kind == "HEARTBEAT_PING") {
        return simple(SimpleReplyType_HEARTBEAT_ECHO);
    }
    if (kind == "NO_MORE_DATA") {
        return simple(SimpleReplyType_SUCCESS);
    }
    if (kind == "PASS_FIRST_RAW_BLOCK") {
        return first_raw_block(request, *session);
    }
    if (kind == "PASS_NEXT_RAW_BLOCK") {
        return next_raw_block(request, *session);
    }
    if (kind == "PASS_READ_BATCH") {
        return read_batch(request, *session);
    }
    if (kind == "GET_FIRST_CALLED_BLOCK") {
        return first_called_block(request, *session);
    }
    if (kind == "GET_NEXT_CALLED_BLOCK") {
        return next_called_block(request, *session);
    }
    return simple(SimpleReplyType_BAD_REQUEST, 0, "Unexpected request: " + kind);
}

// Checks run in order and the first failure decides the reply; the session is registered only
// after every check passes, so a refused CONNECT leaves no trace.
StandinProtocol::Reply StandinProtocol::connect(const IncomingRequest& request) {
    const auto parsed = parse_connection_string(request.text);
    if (!parsed) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, "Malformed connection string: " + request.text);
    }
    const ConnectionRequest& wanted = *parsed;
    const std::string format_problem = option_format_problem(wanted);
    if (!format_problem.empty()) {
        return simple(SimpleReplyType_BAD_REQUEST, 0, format_problem);
    }
    // The configuration must already be loaded through LOAD_CONFIG; being known to the scenario is
    // not enough.
    if (m_configs.loaded.count(wanted.config) == 0) {
        return simple(SimpleReplyType_INVALID_CONFIG);
    }
    ClientSession session;
    session.request = wanted;
    session.priority = request.value;
    session.timeout = std::chrono::milliseconds(uint_option(wanted, "timeout_interval", 0));
    ResultContext& context = session.context;
    context.config = m_scenario.find_config(wanted.config);
    context.detect_barcodes = wanted.flag("detect_barcodes");
    context.detect_mid_barcodes = wanted.flag("detect_mid_strand_barcodes");
    context.detect_adapter = wanted.flag("detect_adapter");
    context.detect_mid_adapter = wanted.flag("detect_mid_strand_adapter");
    context.detect_primer = wanted.flag("detect_primer");
    context.trim_barcodes = wanted.flag("enable_trim_barcodes");
    context.trim_adapters = wanted.flag("trim_adapters");
    context.trim_primers = wanted.flag("trim_primers");
    context.min_score_barcode_front = float_option(wanted, "min_score_barcode_front", 0.0f);
    // Every named kit must be known, but only the first becomes the session's kit; "a b" with b
    // unknown is refused even though a is known.
    for (const std::string& kit : split_words(wanted.item("barcode_kits"))) {
        const BarcodeKit* known = m_scenario.find_barcode_kit(kit);
        if (known == nullptr) {
            return simple(SimpleReplyType_INVALID_BARCODE_KIT);
        }
        if (session.context.barcode_kit == nullptr) {
            session.context.barcode_kit = known;
        }
    }
    const std::string lamp_kit = wanted.item("lamp_kit");
    if (!lamp_kit.empty()) {
        session.context.lamp_kit = m_scenario.find_lamp_kit(lamp_kit);
        if (session.context.lamp_kit == nullptr) {
            return simple(SimpleReplyType_INVALID_BARCODE_KIT);
        }
    }
    const std::string align_ref = wanted.item("align_ref");
    if (!align_ref.empty()) {
        // The index must have been loaded with the very aligner options the client names now.
        if (m_indices.loaded.count(index_load_text(align_ref, wanted.item("minimap_opt_string"))) == 0) {
            return simple(SimpleReplyType_INVALID_INDEX);
        }
        // A key exists in m_indices only when load_index found this path in the scenario, so
        // find_index returns non-null here.
        session.context.index = m_scenario.find_index(align_ref);
        if (wanted.item("align_type") == "full" && !session.context.index->has_sequence) {
            return simple(SimpleReplyType_INDEX_NO_SEQ);
        }
    }
    const std::string bed_file = wanted.item("bed_file");
    if (!bed_file.empty()) {
        if (m_beds.loaded.count(bed_file) == 0) {
            return simple(SimpleReplyType_INVALID_BED);
        }
        session.context.bed_loaded = true;
    }
    session.read_splitting = wanted.flag("do_read_splitting");
    session.last_request = Clock::now();
    // The serial orders clients in statistics; it is never reset, so it keeps rising across
    // restarts and resets.
    session.serial = m_next_serial++;
    // Example: the first client after construction gets "standin-1-1"; after one restart the next
    // might be "standin-2-4", the serial continuing.
    session.connection_id = "standin-" + std::to_string(m_generation) + "-" + std::to_string(session.serial);
    const std::string id = session.connection_id;
    m_sessions.emplace(id, std::move(session));
    return simple(SimpleReplyType_CONNECTED, 0,
                  connected_string(id, m_scenario.server_version, m_scenario.minimap_version));
}

StandinProtocol::Reply StandinProtocol::disconnect(const IncomingRequest& request) {
    // The session is known to exist, since dispatch refuses requests without one before reaching
    // here.
    m_sessions.erase(request.connection_id);
    return simple(SimpleReplyType_DISCONNECTED);
}

// Unknown file: REQUEST_FAILED with the given text; a scenario fail_kind: that reply, or
// REQUEST_FAILED if its name is unknown; already loaded: SUCCESS. Otherwise attempts count up:
// with loading_replies 2, the first two requests answer LOADING and the third loads and answers
// SUCCESS.
StandinProtocol::Reply StandinProtocol::load(FileLoads& loads, const LoadBehaviour* behaviour,
                                             const std::string& key, const std::string& unknown_text) {
    if (behaviour == nullptr) {
        return simple(SimpleReplyType_REQUEST_FAILED, 0, unknown_text);
    }
    if (!behaviour->fail_kind.empty()) {
        const auto refusal = reply_type_from_name(behaviour->fail_kind);
        return simple(refusal.value_or(SimpleReplyType_REQUEST_FAILED), 0, behaviour->fail_text);
    }
    if (loads.loaded.count(key) != 0) {
        return simple(SimpleReplyType_SUCCESS);
    }
    if (++loads.attempts[key] <= behaviour->loading_replies) {
        return simple(SimpleReplyType_LOADING);
    }
    loads.loaded.insert(key);
    return simple(SimpleReplyType_SUCCESS);
}

StandinProtocol::Reply StandinProtocol::load_index(const IncomingRequest& request) {
    const IndexLoadText wanted = parse_index_load_text(request.text);
    const AlignmentIndex* index = m_scenario.find_index(wanted.path);
    // Rejected options are checked before loading, and only when options are given; empty options
    // are never rejected.
    if (index != nullptr && !wanted.options.empty()) {
        const auto& rejected = index->rejected_options;
        if (std::find(rejected.begin(), rejected.end(), wanted.options) != rejected.end()) {
            return simple(SimpleReplyType_INVALID_ALIGNER_OPTIONS, 0, "Invalid aligner options: " + wanted.options);
        }
    }
    // The key combines path and options, so the same index with other options loads separately and
    // connect needs the exact pair.
    return load(m_indices, index == nullptr ? nullptr : &index->load, index_load_text(wanted.path, wanted.options),
                "Unknown alignment index: " + wanted.path);
}

StandinProtocol::Reply StandinProtocol::configurations() const {
    std::vector<const BasecallConfig*> loaded;
    // Listed in scenario order, not in the order the configurations were loaded.
    for (const BasecallConfig& config : m_scenario.configs) {
        if (m_configs.loaded.count(config.name) != 0) {
            loaded.push_back(&config);
        }
    }
    return Reply{"RETURN_CONFIGS", frames::configurations(loaded)};
}

StandinProtocol::Reply StandinProtocol::indices() const {
    std::vector<const AlignmentIndex*> loaded;
    for (const AlignmentIndex& index : m_scenario.indices) {
        if (index_loaded(index.path)) {
            loaded.push_back(&index);
        }
    }
    return Reply{"RETURN_CONFIGS", frames::alignment_indices(loaded)};
}

StandinProtocol::Reply StandinProtocol::statistics() const {
    // Period counters are zeroed by reset; lifetime counters never are.
    frames::StatisticsSnapshot snapshot{m_lifetime_in, m_lifetime_out, m_period_in, m_period_out, {}};
    std::vector<const ClientSession*> sessions;
    for (const auto& [id, session] : m_sessions) {
        sessions.push_back(&session);
    }
    // Sorted by serial because the map orders ids as strings, which would put "standin-1-10"
    // before "standin-1-2".
    std::sort(sessions.begin(), sessions.end(),
              [](const ClientSession* a, const ClientSession* b) { return a->serial < b->serial; });
    for (const ClientSession* session : sessions) {
        snapshot.clients.emplace_back(session->reads_in, session->reads_out);
    }
    return Reply{"RETURN_STATISTICS", frames::statistics(snapshot)};
}

StandinProtocol::Reply StandinProtocol::query(const IncomingRequest& request) const {
    if (request.value == QUERY_INTERNAL_STATE) {
        return simple(SimpleReplyType_RESPONSE, 0, internal_state());
    }
    if (request.value == QUERY_ALIGNER_HELP) {
        return simple(SimpleReplyType_RESPONSE, 0, m_scenario.minimap_help + "\n" + m_scenario.minimap_version);
    }
    return simple(SimpleReplyType_BAD_REQUEST, 0, "Unsupported query code " + std::to_string(request.value));
}

std::string StandinProtocol::internal_state() const {
    // A scenario-given state is returned verbatim, ignoring live sessions and loads.
    if (m_scenario.internal_state) {
        return *m_scenario.internal_state;
    }
    nlohmann::ordered_json state;
    auto& information = state["ServerInformation"];
    information["server_version"] = m_scenario.server_version;
    information["minimap_version"] = m_scenario.minimap_version;
    information["protocol_version"] = "16.0.0";
    // Taken from a std::set, so the names come out sorted, not in load order.
    information["loaded_configs"] = std::vector<std::string>(m_configs.loaded.begin(), m_configs.loaded.end());
    auto clients = nlohmann::ordered_json::array();
    // Clients appear in map order by id string, unlike statistics, which orders by serial.
    for (const auto& [id, session] : m_sessions) {
        clients.push_back({{"connection_id", id},
                           {"client_name", session.request.item("client_name")},
                           {"reads_in", session.reads_in},
                           {"reads_out", session.reads_out}});
    }
    state["Clients"] = clients;
    return state.dump(2);
}

// Neither fault method takes m_mutex; the plan's own lock guards it.
void StandinProtocol::add_fault(FaultRule rule) { m_faults.add(std::move(rule)); }

void StandinProtocol::clear_faults() { m_faults.clear(); }

// Same effect on sessions as the restart fault, but no request is served and nothing is logged.
void StandinProtocol::forget_clients() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
    ++m_generation;
}

void StandinProtocol::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
    ++m_generation;
    m_configs = {};
    m_indices = {};
    m_beds = {};
    m_period_in = 0;
    m_period_out = 0;
}

// Counts live sessions without pruning idle ones; that happens only when handle runs.
std::size_t StandinProtocol::client_count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

}  // namespace standin_server
