#pragma once
// Fixtures of the called-block decoding tests: reads submitted to a read buffer as the read
// exchange leaves them, a scripted server answering the further-block requests, and readers
// of a decoded read's metadata and datasets.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "basecall_client/called_block_decoding.h"
#include "basecall_client/read_buffer.h"
#include "basecall_client/received_fields.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "read_fixtures.h"

namespace decoding_test {

// Reads queued and marked submitted, each `samples` long (tags as given).
class SubmittedReads {
public:
    explicit SubmittedReads(const std::vector<std::uint64_t>& tags, std::uint64_t samples) {
        m_buffer.set_max_input_queue_size(tags.size() + 1);
        for (const std::uint64_t tag : tags) {
            interfaces::ReadHolder read = basecall_test::make_read(tag, samples);
            if (!m_buffer.queue_read(read, 0)) {
                throw std::runtime_error("read not queued");
            }
        }
        while (m_buffer.num_queued_reads() > 0) {
            m_buffer.reads_submitted();
        }
    }

    basecall_service::ReadBuffer& buffer() { return m_buffer; }

    interfaces::ReadHolder& read(std::uint64_t tag) {
        interfaces::ReadHolder* read = m_buffer.get_submitted_read_holder(tag);
        if (read == nullptr) {
            throw std::runtime_error("read not submitted");
        }
        return *read;
    }

private:
    basecall_service::ReadBuffer m_buffer;
};

// One further-block request as the server saw it.
struct SeenRequest {
    ipc_tools::MessageType kind;
    std::string connection_id;
    std::uint32_t value;
    std::string text;
};

// Answers further-block requests with the given replies in order; with none left, the exchange
// fails with timed_out, "no reply".
class ScriptedServer {
public:
    void add(ipc_tools::Message reply) { m_replies.push_back(std::move(reply)); }
    void add_frame(const std::vector<std::uint8_t>& frame) {
        add(ipc_tools::Message(zmq::message_t(frame.data(), frame.size())));
    }

    basecall_service::NextBlockExchange exchange() {
        return [this](ipc_tools::Message& request, ipc_tools::Message& reply, basecall_service::ErrorState& error) {
            const auto* root = request.get_message_data();
            const auto& simple = basecall_service::table_or_empty(root->content_as_SimpleRequestData());
            requests.push_back({request.get_type(), basecall_service::text_of(root->connection_id()), simple.value(),
                                basecall_service::text_of(simple.text())});
            if (m_next == m_replies.size()) {
                error = {basecall_service::ConnectionError::timed_out, "no reply"};
                return false;
            }
            reply = std::move(m_replies[m_next++]);
            return true;
        };
    }

    std::vector<SeenRequest> requests;

private:
    std::vector<ipc_tools::Message> m_replies;
    std::size_t m_next = 0;
};

inline ipc_tools::Message message_of_frame(const std::vector<std::uint8_t>& frame) {
    return ipc_tools::Message(zmq::message_t(frame.data(), frame.size()));
}

// The metadata value of the key as T, or none when absent or of another type.
template <typename T>
std::optional<T> value_of(const interfaces::ReadHolder& read, const std::string& key) {
    T* value = nullptr;
    if (read.metadata.extract(key, value) && value != nullptr) {
        return *value;
    }
    return std::nullopt;
}

// The elements of a dataset as T; empty when absent.
template <typename T>
std::vector<T> values_of(const interfaces::ReadHolder& read, dataset key) {
    const auto found = read.datasets.find(key);
    if (found == read.datasets.end()) {
        return {};
    }
    const T* data = found->second.get_data<T>();
    return std::vector<T>(data, data + found->second.get_size());
}

inline std::optional<std::string> string_of(const interfaces::ReadHolder& read, dataset key) {
    const auto found = read.datasets.find(key);
    if (found == read.datasets.end()) {
        return std::nullopt;
    }
    return found->second.get_string();
}

}  // namespace decoding_test
