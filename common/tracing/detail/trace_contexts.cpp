/*
 * Provides the two context kinds. An enabled context formats the whole line on the calling thread
 * with the trace_line helpers and posts it, together with its mode, to ActiveTraceContext. A
 * disabled context drops every call. The configuration hands out one shared disabled context and a
 * new enabled one for each domain it resolves.
 */
#include "common/tracing/detail/trace_contexts.h"

#include <utility>

#include "common/tracing/detail/trace_line.h"
#include "common/tracing/detail/trace_writer.h"

namespace common::diagnostics::tracing::details {
namespace {

class EnabledTraceContext final : public TraceContext {
public:
    EnabledTraceContext(std::string domain_prefix, TraceMode mode)
            : m_domain_prefix(std::move(domain_prefix)), m_mode(mode) {}

    void write_entry(const std::string& function) override {
        post(decorate_output(ENTER_TAG, m_domain_prefix, function));
    }
    void write_exit(const std::string& function) override {
        post(decorate_output(LEAVE_TAG, m_domain_prefix, function));
    }
    // LEAVE_TAG ends in a blank and decorate_output adds one more, so the duration follows two
    // blanks.
    void write_exit(const std::string& function, Elapsed elapsed) override {
        post(decorate_output(LEAVE_TAG, m_domain_prefix, function, duration_text(elapsed)));
    }
    void write_message(const std::string& function, const std::string& text) override {
        post(decorate_output(TRACE_TAG, m_domain_prefix, function, text));
    }
    // The lazy text is run on the calling thread only here; the disabled context never calls it.
    void write_message(const std::string& function, std::function<std::string()> text) override {
        post(decorate_output(TRACE_TAG, m_domain_prefix, function, text()));
    }
    // The text and the duration are joined by one blank; duration_text ends in a blank, so the
    // line ends with "ms ".
    void write_message(const std::string& function, const std::string& text, Elapsed elapsed) override {
        post(decorate_output(TRACE_TAG, m_domain_prefix, function, text + ' ' + duration_text(elapsed)));
    }
    bool is_active() const override { return true; }

private:
    // The mode is fixed when the context is made, so later rule changes do not reach a context
    // that already exists.
    void post(const std::string& line) const { ActiveTraceContext::instance().post_message(m_mode, line); }

    std::string m_domain_prefix;
    TraceMode m_mode;
};

class DisabledTraceContext final : public TraceContext {
public:
    void write_entry(const std::string&) override {}
    void write_exit(const std::string&) override {}
    void write_exit(const std::string&, Elapsed) override {}
    void write_message(const std::string&, const std::string&) override {}
    void write_message(const std::string&, std::function<std::string()>) override {}
    void write_message(const std::string&, const std::string&, Elapsed) override {}
    // Returns false, so a caller can tell that this context drops everything.
    bool is_active() const override { return false; }
};

}  // namespace

std::shared_ptr<TraceContext> make_enabled_trace_context(std::string domain_prefix, TraceMode mode) {
    return std::make_shared<EnabledTraceContext>(std::move(domain_prefix), mode);
}

std::shared_ptr<TraceContext> make_disabled_trace_context() {
    return std::make_shared<DisabledTraceContext>();
}

}  // namespace common::diagnostics::tracing::details
