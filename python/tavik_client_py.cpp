#include "python/tavik_client_py.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "data_wrappers/metadata.h"
#include "python/completed_reads.h"
#include "python/exit_safe_unlock.h"
#include "python/parameter_conversion.h"
#include "python/read_conversion.h"

namespace py = pybind11;

namespace tavik {
namespace {

constexpr int max_clients = 100;

}  // namespace

TavikClientPy::TavikClientPy(std::string address, std::string config, int num_threads) {
    if (num_threads < 1 || num_threads > max_clients) {
        throw std::runtime_error("Invalid number of worker threads specified.");
    }
    m_clients.reserve(static_cast<std::size_t>(num_threads));
    for (int i = 0; i < num_threads; ++i) {
        m_clients.push_back(std::make_unique<TavikClient>(address, config, std::string(), true));
    }
}

TavikClientPy::~TavikClientPy() {
    // A client whose server went away waits for its reconnect attempts to end. Nothing it holds
    // is a Python object (a read's raw signal is a copy in a C++ vector, and no callback or
    // handler is set), so it is released without the lock. A daemon thread may be doing this
    // when the interpreter exits: the release never takes the lock back then.
    python::ExitSafeUnlock unlocked;
    // First to last, whatever order the vector would use.
    for (auto& client : m_clients) {
        client.reset();
    }
}

Result TavikClientPy::set_params(const py::dict& params) {
    // A later client still connected would keep its old settings while the others change.
    for (const auto& client : m_clients) {
        if (client->get_status() != ConnectionStatus::disconnected) {
            return Result::already_connected;
        }
    }
    python::ClientParameters converted;
    if (!python::convert_client_parameters(params, converted)) {
        return Result::failed;
    }
    Result first_refusal = Result::success;
    const auto keep_first_refusal = [&first_refusal](Result result) {
        if (first_refusal == Result::success) {
            first_refusal = result;
        }
    };
    try {
        for (const auto& client : m_clients) {
            if (converted.priority) {
                keep_first_refusal(client->set_priority(*converted.priority));
            }
            if (!converted.params.empty()) {
                keep_first_refusal(client->set_params(converted.params));
            }
        }
    } catch (const std::exception&) {
        return Result::failed;
    }
    return first_refusal;
}

ConnectionStatus TavikClientPy::get_status() const { return m_clients.front()->get_status(); }

namespace {

// One text per client, in index order, each after a newline once the joined text is not empty;
// empty texts are left out unless kept (a kept one after others leaves a trailing newline).
template <typename TextOf>
std::string join_client_texts(const std::vector<std::unique_ptr<TavikClient>>& clients, TextOf text_of,
                              bool keep_empty) {
    std::string joined;
    for (const auto& client : clients) {
        const std::string text = text_of(*client);
        if (text.empty() && !keep_empty) {
            continue;
        }
        if (!joined.empty()) {
            joined += '\n';
        }
        joined += text;
    }
    return joined;
}

std::string repr_line(const TavikClient& client) {
    const ConnectionStatus status = client.get_status();
    std::string line = "TavikClient(status=" + to_string(status);
    if (status == ConnectionStatus::error) {
        line += ", " + client.get_error_message();
    }
    return line + ')';
}

}  // namespace

std::string TavikClientPy::get_error_message() const {
    return join_client_texts(m_clients, [](const TavikClient& client) { return client.get_error_message(); }, false);
}

std::string TavikClientPy::get_internal_state() const {
    return join_client_texts(m_clients, [](const TavikClient& client) { return client.get_internal_state(); }, true);
}

std::string TavikClientPy::repr() const { return join_client_texts(m_clients, &repr_line, true); }

Result TavikClientPy::connect() {
    python::ExitSafeUnlock unlocked;
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        const Result result = m_clients[i]->connect();
        if (result != Result::success) {
            // The failing client keeps the state its connect left; the ones before it let go.
            for (std::size_t k = 0; k < i; ++k) {
                m_clients[k]->disconnect();
            }
            return result;
        }
    }
    return Result::success;
}

template <typename Call>
Result TavikClientPy::fold_over_clients(Call call) {
    python::ExitSafeUnlock unlocked;
    Result folded = call(*m_clients.front());
    for (std::size_t i = 1; i < m_clients.size(); ++i) {
        const Result result = call(*m_clients[i]);
        if (result != Result::success) {
            folded = result;
        }
    }
    return folded;
}

Result TavikClientPy::finish(int timeout_s) {
    if (timeout_s < 0) {
        throw std::runtime_error("Negative timeout specified for finish() method.");
    }
    const auto timeout = static_cast<std::uint64_t>(timeout_s);
    return fold_over_clients([timeout](TavikClient& client) { return client.finish(timeout); });
}

Result TavikClientPy::disconnect() {
    return fold_over_clients([](TavikClient& client) { return client.disconnect(); });
}

TavikClient& TavikClientPy::next_client() {
    TavikClient& client = *m_clients[m_next_client];
    m_next_client = (m_next_client + 1) % m_clients.size();
    return client;
}

namespace {

void check_wait(int wait_duration_ms) {
    if (wait_duration_ms < 0) {
        throw std::invalid_argument("wait_duration_ms. Must be greater than or equal to zero.");
    }
}

}  // namespace

PassReadResult TavikClientPy::pass_read(const py::dict& read_values, int wait_duration_ms) {
    Read read;
    if (!python::dict_to_read(read_values, read)) {
        return PassReadResult::bad_read;
    }
    check_wait(wait_duration_ms);
    TavikClient& client = next_client();
    // Declared after the read: the lock is back before a read the client did not take is freed.
    python::ExitSafeUnlock unlocked;
    return client.pass_read(read, static_cast<std::uint32_t>(wait_duration_ms));
}

PassReadResult TavikClientPy::pass_reads(const py::list& read_values, int wait_duration_ms) {
    // A snapshot holding every item: dict() runs Python code (an item's keys()) that may
    // change or empty the caller's list while the loop goes on.
    const py::tuple items(read_values);
    std::vector<Read> reads;
    reads.reserve(items.size());
    for (const auto item : items) {
        const py::dict values = PyDict_Check(item.ptr()) ? py::reinterpret_borrow<py::dict>(item)
                                                         : py::dict(py::reinterpret_borrow<py::object>(item));
        reads.emplace_back();
        if (!python::dict_to_read(values, reads.back())) {
            return PassReadResult::bad_read;
        }
    }
    check_wait(wait_duration_ms);
    TavikClient& client = next_client();
    python::ExitSafeUnlock unlocked;  // after the reads, as in pass_read
    return client.pass_reads(reads, static_cast<std::uint32_t>(wait_duration_ms));
}

py::list TavikClientPy::get_completed_reads() {
    std::vector<std::vector<Read>> groups;
    std::vector<std::vector<python::SamRecords>> sam;
    {
        python::ExitSafeUnlock unlocked;  // SAM rendering included: it is the costly part
        for (const auto& client : m_clients) {
            client->get_completed_reads(groups);
        }
        sam = python::render_sam_records(groups);
    }
    return python::completed_reads_to_list(groups, sam);
}

py::tuple TavikClientPy::get_basecalling_config() {
    vorn::data_wrappers::Metadata config;
    Result result;
    {
        python::ExitSafeUnlock unlocked;
        result = m_clients.front()->get_basecalling_config(config);
    }
    py::dict values = result == Result::success ? python::metadata_to_dict(config) : py::dict();
    return py::make_tuple(values, result);
}

py::tuple TavikClientPy::get_alignment_sam_header() {
    std::string header;
    Result result;
    {
        python::ExitSafeUnlock unlocked;
        result = m_clients.front()->get_alignment_sam_header(header);
    }
    // py::cast decodes strictly: a header that is not UTF-8 raises UnicodeDecodeError.
    return py::make_tuple(py::cast(header), result);
}

}  // namespace tavik
