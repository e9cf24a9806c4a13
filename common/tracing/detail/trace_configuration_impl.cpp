/*
 * Keeps the process-wide trace rules behind one mutex and turns a domain name into a trace
 * context. The object is built while the library loads; instance() then reads the file named by
 * the TAVIK_TRACE_CONFIG environment variable once, and only while no rule exists, so that file's
 * rules come before any added later through instance(). Every rule change reads its stream whole
 * first and only then takes the mutex, which is held across forks. create_trace_context looks up a
 * mode under the lock and builds the context outside it. The testability functions all forward to
 * the same instance.
 */
#include "common/tracing/detail/trace_configuration_impl.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "common/process/fork_held_mutexes.h"
#include "common/logger.h"
#include "common/never_destroyed.h"
#include "common/tracing/detail/trace_contexts.h"
#include "common/tracing/detail/trace_writer.h"
#include "common/tracing/trace_configuration.h"

namespace common::diagnostics::tracing::details {

namespace {

TraceConfiguration& made_configuration() {
    static common::NeverDestroyed<TraceConfiguration> configuration;
    return configuration.get();
}

// As the library loads, before any thread of it runs.
const bool g_made_at_load = (made_configuration(), true);

// The whole text of `stream`, read before the rules' lock is taken: every fork takes that lock,
// and a read that waits (a pipe, a slow mount) would hold up the fork all that time.
std::istringstream read_whole(std::istream& stream) {
    std::ostringstream text;
    text << stream.rdbuf();
    return std::istringstream(text.str());
}

}  // namespace

// Every caller passes through read_environment_once, so the environment's file is applied before a
// rule is added through the returned reference; after the first call this costs one atomic load.
TraceConfiguration& TraceConfiguration::instance() {
    TraceConfiguration& configuration = made_configuration();
    configuration.read_environment_once();
    return configuration;
}

TraceConfiguration::TraceConfiguration() : m_disabled_context(make_disabled_trace_context()) {
    // The child's threads resolve the domains they meet first there.
    common::hold_across_forks(m_mutex);
}

// Double-checked: the acquire load skips the lock once done, and the flag is checked again under
// the lock because two threads can both pass the first check. An unset variable or a file that
// cannot be opened still sets the flag, so no later call retries.
void TraceConfiguration::read_environment_once() {
    if (m_environment_read.load(std::memory_order_acquire)) {
        return;
    }
    std::optional<std::istringstream> text;
    if (const char* path = std::getenv(TAVIK_TRACE_CONFIG)) {
        std::ifstream file(path);
        if (file.is_open()) {
            text = read_whole(file);
        }
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_environment_read.load(std::memory_order_relaxed)) {
        return;
    }
    // Before any other rule: the environment's file counts only when it is the first.
    if (text && m_rules.empty()) {
        m_rules.parse_domains(*text);
    }
    m_environment_read.store(true, std::memory_order_release);
}

// Adds to the existing rules: a key that already has a rule keeps its old mode, while new
// exclusions join the old ones.
void TraceConfiguration::configure_trace_domains_impl(std::istream& stream) {
    std::istringstream text = read_whole(stream);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.parse_domains(text);
}

// The emptiness check and the parse share one lock, so no other writer can add a rule between
// them. Exclusions count as rules here, so a single exclusion makes this return false.
bool TraceConfiguration::configure_when_empty(std::istream& stream) {
    std::istringstream text = read_whole(stream);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_rules.empty()) {
        return false;
    }
    m_rules.parse_domains(text);
    return true;
}

// Clearing and parsing happen under one lock, so a concurrent lookup never sees the rules empty
// between the two steps. The default mode is not cleared, so lines without a mode word still take
// it.
void TraceConfiguration::replace_trace_domains(std::istream& stream) {
    std::istringstream text = read_whole(stream);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
    m_rules.parse_domains(text);
}

void TraceConfiguration::add_trace_domain_mode(std::string domain, TraceMode mode) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.add_trace_domain_mode(std::move(domain), mode);
}

void TraceConfiguration::set_enabled_trace_domains(const std::string& list) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.set_enabled_trace_domains(list);
}

TraceMode TraceConfiguration::get_domain_trace_mode(const std::string& domain) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_rules.get_domain_trace_mode(domain);
}

void TraceConfiguration::set_default_mode(TraceMode mode) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.set_default_mode(mode);
}

// Only the lookup is locked; the allocation of an enabled context happens after the lock is
// released. Excluded and unmatched domains resolve to none and all share the one disabled context.
std::shared_ptr<TraceContext> TraceConfiguration::create_trace_context(const std::string& domain) {
    TraceMode mode = TraceMode::none;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        mode = m_rules.resolve(domain);
    }
    if (mode == TraceMode::none) {
        return m_disabled_context;
    }
    // Lines nobody would record are not worth formatting: decided once, here.
    if (mode == TraceMode::verbose_log && !common::logging::would_record(common::logging::verbose::get())) {
        return m_disabled_context;
    }
    // The prefix is the domain plus "::": domain "io" gives lines that show "io::<function>".
    return make_enabled_trace_context(domain + "::", mode);
}

std::shared_ptr<TraceContext> create_trace_context(std::string domain) {
    return TraceConfiguration::instance().create_trace_context(domain);
}

}  // namespace common::diagnostics::tracing::details

namespace common::diagnostics::tracing::testability {

using details::TraceConfiguration;

// After this call the default mode is custom, so rules parsed later without a mode word send their
// domains to the custom writer.
void set_custom_trace_writer(std::function<void(const std::string&)> writer) {
    auto& configuration = TraceConfiguration::instance();
    details::ActiveTraceContext::instance().set_custom_writer(std::move(writer));
    configuration.set_default_mode(TraceMode::custom);
}

// An empty path returns at once and leaves the rules as they are. A file that cannot be opened
// still replaces them, with nothing.
void configure_trace_domains(const std::string& path) {
    if (path.empty()) {
        return;
    }
    auto& configuration = TraceConfiguration::instance();
    std::ifstream file(path);
    if (!file.is_open()) {
        TAVIK_LOG_INFO << details::UNREADABLE_DOMAINS_FILE_MESSAGE << path;
    }
    // An unopened file yields no lines, so the rules end empty.
    configuration.replace_trace_domains(file);
}

void configure_trace_domains(std::istream& stream) {
    TraceConfiguration::instance().replace_trace_domains(stream);
}

void set_default_trace_mode(TraceMode mode) {
    TraceConfiguration::instance().set_default_mode(mode);
}

void set_enabled_trace_domains(const std::string& list) {
    TraceConfiguration::instance().set_enabled_trace_domains(list);
}

// instance() is called only for its side effect, so the environment's file has been read before
// the answer is given.
bool environment_config_exists() {
    TraceConfiguration::instance();
    return std::getenv(TAVIK_TRACE_CONFIG) != nullptr;
}

}  // namespace common::diagnostics::tracing::testability
