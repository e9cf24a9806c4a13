/*
 * Drives the client side of the basecall exchange: process_reads runs passes that ping, push
 * queued message groups, pull called results and finally send the end-of-data notice, each step
 * storing why it failed in m_error_state and returning false to end the loop. Pushed groups come
 * from the read buffer and are marked submitted only once every message in them is accepted. A
 * pulled reply is either one called block, decoded straight into its read, or a completed batch,
 * decoded whole before any read is written. Tags of reads the server reports lost are kept so that
 * their late results can be dropped.
 */
#include "basecall_client/read_processing_protocol.h"

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "basecall_client/called_block_decoding.h"
#include "common/contract.h"
#include "common/logger.h"
#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"

namespace basecall_service {

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using ipc_tools::message_type_as_string;

const char* const NO_CONNECTION_ID = "process_reads requires valid connection id";
const char* const MALFORMED_BATCH = "Failed to pull from server, incorrectly formed read batch.";
const char* const LOST_READS = "One or more reads has been lost on the server.";
// Sleep taken when nothing is queued or submitted, so an idle loop does not spin; the heartbeat
// still runs on every pass.
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(1);

// The read tag of the first block a pushed message carries; 0 when it carries none.
std::uint64_t first_read_tag(const Message& message) {
    // For a block message the tag comes straight from it; for a batch an absent or empty block
    // list yields 0.
    const auto* root = message.get_message_data();
    if (const auto* block = root->content_as_ReadBlockData()) {
        return block->read_tag();
    }
    const auto* batch = root->content_as_ReadBatchData();
    if (batch != nullptr && batch->blocks() != nullptr && batch->blocks()->size() > 0) {
        return batch->blocks()->Get(0)->read_tag();
    }
    return 0;
}

}  // namespace

ReadProcessingProtocol::ReadProcessingProtocol() { create_trace("ReadProcessingProtocol"); }

ReadProcessingProtocol::~ReadProcessingProtocol() { create_trace("~ReadProcessingProtocol"); }

ErrorState ReadProcessingProtocol::process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) {
    TAVIK_EXPECTS(request_broker != nullptr, "process_reads requires valid request_broker");
    TAVIK_EXPECTS(read_buffer != nullptr, "process_reads requires valid read_buffer");
    auto trace = create_trace("process_reads");
    m_read_buffer = read_buffer;
    // A server that granted an empty connection id ends this engine, not the process.
    m_error_state = m_connection_id.empty() ? ErrorState{ConnectionError::failed, NO_CONNECTION_ID} : ErrorState{};

    // The stop flag is checked only at the top of a pass, so a pass already under way finishes its
    // steps first.
    while (m_error_state.code == ConnectionError::no_error && keep_alive()) {
        if (!request_broker->ping_server_if_quiet(m_connection_id)) {
            m_error_state = request_broker->error_state();
            break;
        }
        // Only this thread takes queued reads away, so the count read here still holds below.
        const std::size_t queued = read_buffer->num_queued_reads();
        if (queued == 0 && read_buffer->num_submitted_reads() == 0) {
            std::this_thread::sleep_for(IDLE_PAUSE);
            continue;
        }
        // A push refused on its first message still answers true: the group stays queued and is
        // tried again on the next pass.
        if (queued > 0 && !push_into_server(request_broker)) {
            break;
        }
        // The pull comes after the push in the same pass, so reads just submitted are asked for at
        // once.
        if (read_buffer->num_submitted_reads() > 0 && !pull_from_server(request_broker)) {
            break;
        }
        // NO_MORE_DATA goes out once per announcement and only after the queue has drained;
        // set_no_more_data clears the sent flag, so a later announcement sends it again.
        if (read_buffer->num_queued_reads() == 0 && m_no_more_data && !m_no_more_data_sent &&
            !send_no_more_data(request_broker)) {
            break;
        }
    }
    trace.message(to_string(m_error_state));
    return m_error_state;
}

void ReadProcessingProtocol::stop() {
    auto trace = create_trace("stop");
    std::lock_guard<std::mutex> lock(m_stop_mutex);
    m_stop = true;
}

bool ReadProcessingProtocol::keep_alive() const {
    std::lock_guard<std::mutex> lock(m_stop_mutex);
    return !m_stop;
}

void ReadProcessingProtocol::set_connection_id(std::string connection_id) {
    write_trace("set_connection_id", connection_id);
    m_connection_id = std::move(connection_id);
    // A new connection sends end of data only if the caller announces it again.
    m_no_more_data = false;
    m_no_more_data_sent = false;
    // A read lost on the old connection can no longer come back.
    m_lost_read_tags.clear();
}

void ReadProcessingProtocol::set_disable_events(bool disable_events) {
    write_trace("set_disable_events", disable_events ? "1" : "0");
    m_disable_events = disable_events;
}

void ReadProcessingProtocol::set_pull_state_data(bool pull_state_data) {
    write_trace("set_pull_state_data", pull_state_data ? "1" : "0");
    m_pull_state_data = pull_state_data;
}

void ReadProcessingProtocol::set_no_more_data() {
    m_no_more_data = true;
    m_no_more_data_sent = false;
}

bool ReadProcessingProtocol::push_into_server(RequestBrokerAdapter* request_broker) {
    auto trace = create_quillet("push_into_server");
    // The group stays in the buffer until reads_submitted is called, which happens only after
    // every message in it is accepted.
    const std::vector<Message>& group = m_read_buffer->next_read_messages();
    if (group.empty()) {
        // Nothing to send for this group; it must not go out as an empty push.
        m_error_state = {ConnectionError::failed, "Queued read group holds no message"};
        return false;
    }
    // A group of one PASS_READ_BATCH message is a batch; any other group is handled as the blocks
    // of one read and expects RAW_BLOCK_ACCEPTED for each.
    const bool batch = group.size() == 1 && group.front().get_type() == MessageType::PASS_READ_BATCH;
    // Reading the tag verifies the whole message again: only for a trace line or an error text.
    const auto read_tag = [&group] { return std::to_string(first_read_tag(group.front())); };
    trace.message([&] { return (batch ? "first read_tag for batch: " : "read_tag: ") + read_tag(); });
    const MessageType accepted = batch ? MessageType::BATCH_ACCEPTED : MessageType::RAW_BLOCK_ACCEPTED;

    for (std::size_t i = 0; i < group.size(); ++i) {
        // Each send takes a copy, so the queued message stays available should the group be sent
        // again.
        Message request = group[i].copy();
        Message reply;
        if (!request_broker->send_request(request, reply)) {
            m_error_state = request_broker->error_state();
            return false;
        }
        const MessageType kind = reply.get_type();
        if (kind == MessageType::NOT_READY) {
            // NOT_READY on the first message leaves nothing taken by the server, so the pass goes
            // on and the group is retried; after a block has been accepted, a refusal leaves the
            // read half sent and ends the exchange.
            if (i == 0) {
                return true;
            }
            write_trace("push_into_server", "Server rejected block: " + std::to_string(i));
            m_error_state = {ConnectionError::bad_reply,
                             "Server accepted first block of read, but then rejected subsequent block for read: " +
                                     read_tag()};
            return false;
        }
        if (kind != accepted) {
            m_error_state = {ConnectionError::invalid_response,
                             "Failed to push to server, invalid reply: " + message_type_as_string(kind) +
                                     (batch ? " from basecall server when passing read batch with first read: "
                                            : " from basecall server when passing raw read data for read: ") +
                                     read_tag() + ". Connection id: " + m_connection_id};
            return false;
        }
    }
    m_read_buffer->reads_submitted();
    return true;
}

bool ReadProcessingProtocol::pull_from_server(RequestBrokerAdapter* request_broker) {
    // Flags packed into the request value: bit 0 disables events and bit 1 asks for state data, so
    // both set gives 3.
    const std::uint32_t value = (m_disable_events ? 1U : 0U) + (m_pull_state_data ? 2U : 0U);
    Message request(MessageType::GET_FIRST_CALLED_BLOCK, m_connection_id, value, "");
    Message reply;
    if (!request_broker->send_request(request, reply)) {
        m_error_state = request_broker->error_state();
        return false;
    }
    const MessageType kind = reply.get_type();
    if (kind == MessageType::NONE_PENDING) {
        const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
        // Only a NONE_PENDING value of 1 reports lost reads; any other value just means nothing is
        // ready yet.
        if (simple != nullptr && simple->value() == 1) {
            report_lost_reads();
        }
        return true;
    }

    auto trace = create_quillet("pull_from_server");
    const auto fail = [this](std::string text) {
        m_error_state = {ConnectionError::invalid_response, std::move(text)};
        write_trace("pull_from_server", m_error_state.message);
        return false;
    };
    if (kind == MessageType::RETURN_FIRST_CALLED_BLOCK) {
        const auto* block = reply.get_message_data()->content_as_ReadBlockData();
        if (block == nullptr) {
            return fail("Failed to pull from server, called block without its read block data.");
        }
        // A result for a read already handed back as lost is dropped, and the pass still counts as
        // a success.
        if (is_lost_result(block->read_tag())) {
            return true;
        }
        // On null, process_read_message has already put the reason in m_error_state.
        if (process_read_message(request_broker, block) == nullptr) {
            return false;
        }
        // A nonzero sub_tag marks a sub-read, which the buffer records by both tags; otherwise the
        // whole read is retrieved.
        if (block->sub_tag() != 0) {
            m_read_buffer->sub_read_retrieved(block->read_tag(), block->sub_tag());
        } else {
            m_read_buffer->read_retrieved(block->read_tag());
        }
        return true;
    }
    if (kind != MessageType::RETURN_COMPLETED_BATCH) {
        return fail("Failed to pull from server, invalid reply: " + message_type_as_string(kind));
    }

    const auto* batch = reply.get_message_data()->content_as_ReadBatchData();
    // Only batch type 1 with a block list is accepted here; anything else is malformed.
    if (batch == nullptr || batch->type() != 1 || batch->blocks() == nullptr) {
        return fail(MALFORMED_BATCH);
    }
    if (!retrieve_batch(request_broker, *batch)) {
        // A time-out while fetching further blocks is a connection problem: keep it, so that
        // the engine reconnects rather than giving up.
        if (m_error_state.code == ConnectionError::timed_out) {
            return false;
        }
        return fail(MALFORMED_BATCH);
    }
    return true;
}

bool ReadProcessingProtocol::retrieve_batch(RequestBrokerAdapter* request_broker,
                                            const tavik_ipc::ReadBatchData& batch) {
    // Every read decoded apart first: a batch cut short (a further block that never comes)
    // must leave each of its reads as it was passed, to be resent whole.
    std::vector<interfaces::ReadHolder> results;
    results.reserve(batch.blocks()->size());
    // Read and sub tag pairs seen so far: a pair repeated within one batch fails the whole batch.
    std::set<std::pair<std::uint64_t, std::uint64_t>> named;
    for (const auto* block : *batch.blocks()) {
        if (is_lost_result(block->read_tag())) {
            continue;
        }
        // The entry is added before decoding so that results.back() is the record being filled.
        results.emplace_back();
        if (!named.emplace(block->read_tag(), block->sub_tag()).second ||
            !decode_result(request_broker, block, results.back())) {
            return false;
        }
    }
    // Results go into the buffer's records only after all have decoded, then are handed back in a
    // single reads_retrieved call whose answer becomes the pull's.
    std::vector<interfaces::ReadHolder*> reads;
    reads.reserve(results.size());
    for (auto& result : results) {
        reads.push_back(write_called_result(*m_read_buffer, result));
    }
    return m_read_buffer->reads_retrieved(reads);
}

void ReadProcessingProtocol::report_lost_reads() {
    TAVIK_LOG_WARNING << LOST_READS;
    // The buffer hands back every submitted read and answers their tags, which are kept so that
    // late results for them can be recognised.
    const std::vector<std::uint64_t> tags = m_read_buffer->return_submitted_reads_unprocessed();
    m_lost_read_tags.insert(tags.begin(), tags.end());
}

bool ReadProcessingProtocol::is_lost_result(std::uint64_t read_tag) {
    if (m_lost_read_tags.count(read_tag) == 0) {
        return false;
    }
    if (m_read_buffer->get_submitted_read_holder(read_tag) != nullptr) {
        // The caller passed a read of that tag again; this result is its own.
        m_lost_read_tags.erase(read_tag);
        return false;
    }
    TAVIK_LOG_WARNING << "Dropped a result for read " << read_tag << ", already returned as lost on the server.";
    return true;
}

bool ReadProcessingProtocol::send_no_more_data(RequestBrokerAdapter* request_broker) {
    auto trace = create_trace("send_no_more_data");
    Message request(MessageType::NO_MORE_DATA, m_connection_id, 0, "");
    // The pause comes before the send and holds the worker thread for the whole wait, 5 s unless
    // changed.
    std::this_thread::sleep_for(m_no_more_data_wait);
    Message reply;
    if (!request_broker->send_request(request, reply)) {
        m_error_state = request_broker->error_state();
        return false;
    }
    // The reply's type is not checked: any reply marks end of data as sent.
    m_no_more_data_sent = true;
    return true;
}

}  // namespace basecall_service
