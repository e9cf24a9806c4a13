#pragma once
// Test helpers: a stand-in basecall server on a free loopback port for the engine's tests,
// the address the engine is given for it, fault rules, and connection requests filled the way
// the exported client fills them.

#include <string>
#include <utility>

#include "ipc_tools/connection_info.h"
#include "standin_server/faults.h"
#include "standin_server/server.h"

namespace engine_test {

class StandinFixture {
public:
    explicit StandinFixture(standin_server::Scenario scenario = standin_server::Scenario::standard())
        : m_server(std::move(scenario)) {
        m_server.start({"tcp://127.0.0.1:0"});
    }

    standin_server::StandinServer& server() { return m_server; }
    standin_server::RequestLog& requests() { return m_server.requests(); }

    /// "127.0.0.1:<port>", the form the engine is given (it puts "tcp://" in front).
    std::string address() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

private:
    standin_server::StandinServer m_server;
};

/// A fault for the `first` occurrence of requests of `kind`.
inline standin_server::FaultRule fault(const std::string& kind, standin_server::FaultAction action,
                                       uint32_t first = 1) {
    standin_server::FaultRule rule;
    rule.kind = kind;
    rule.action = action;
    rule.first = first;
    return rule;
}

/// The same, answering a simple reply of `reply_kind` with `text` instead.
inline standin_server::FaultRule wrong_reply(const std::string& kind, const std::string& reply_kind,
                                             const std::string& text = {}) {
    standin_server::FaultRule rule = fault(kind, standin_server::FaultAction::wrong_kind);
    rule.reply_kind = reply_kind;
    rule.text = text;
    return rule;
}

/// A connection request for `config`, as the exported client makes it.
inline ipc_tools::ConnectionInfo connection_request(const std::string& config = "dna_standin_fast") {
    ipc_tools::ConnectionInfo info;
    info.config = config;
    info.client_name = "engine_test";
    info.timeout = 15000;
    return info;
}

/// Sets a connection-request field and, as the exported client does, the registered option of
/// the same name, through which alone the server learns it at registration.
inline void set_request_option(ipc_tools::ConnectionInfo& info, std::string ipc_tools::ConnectionInfo::*field,
                               const std::string& name, const std::string& value) {
    info.*field = value;
    info.options.insert(name, value);
}

}  // namespace engine_test
