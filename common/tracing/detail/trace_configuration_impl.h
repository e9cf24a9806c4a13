// The process-wide trace configuration: the rule sets behind a lock, the shared
// disabled context, and the resolution of a domain to its context.
//
// Thread-safety: every member may be called from any thread. Resolution is rare (once
// per domain), so one mutex over the rules costs nothing that matters. No fork happens
// while it is held (a forked child gets it free). The object is made as the library loads
// (a fork could catch a first use half done, its guard taken for ever in the child); the
// environment's file is read at the first use. Files and streams are read whole before the
// lock is taken: a fork waits for the lock, and must not wait for a slow read.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "common/never_destroyed.h"
#include "common/tracing/detail/trace_rules.h"
#include "common/tracing/trace_context.h"
#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing::details {

// Message of the info record about a domains file that cannot be opened.
constexpr const char UNREADABLE_DOMAINS_FILE_MESSAGE[] = "Could not read trace configuration file: ";

class TraceConfiguration {
public:
    // The configuration; the first call reads the file named by QEL_BASECALL_TRACE_CONFIG.
    // Never destroyed.
    static TraceConfiguration& instance();
    // Adds the rules of a domains file to the existing ones.
    void configure_trace_domains_impl(std::istream& stream);
    // Adds the rules of a domains file only when no rule exists; true when it did.
    bool configure_when_empty(std::istream& stream);
    // Clears every rule, then adds those of a domains file.
    void replace_trace_domains(std::istream& stream);
    void add_trace_domain_mode(std::string domain, TraceMode mode);
    void set_enabled_trace_domains(const std::string& list);
    TraceMode get_domain_trace_mode(const std::string& domain) const;
    void set_default_mode(TraceMode mode);

    // The context of `domain`: a new enabled context, or the shared disabled one.
    std::shared_ptr<TraceContext> create_trace_context(const std::string& domain);

    TraceConfiguration(const TraceConfiguration&) = delete;
    TraceConfiguration& operator=(const TraceConfiguration&) = delete;

private:
    friend class common::NeverDestroyed<TraceConfiguration>;
    TraceConfiguration();

    // Reads the environment's domains file, once, when it opens and no rule exists yet.
    void read_environment_once();

    mutable std::mutex m_mutex;
    std::atomic<bool> m_environment_read{false};  // set with m_mutex held
    TraceRules m_rules;
    const std::shared_ptr<TraceContext> m_disabled_context;
};

}  // namespace common::diagnostics::tracing::details
