#include "common/tracing/context_builder.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <utility>

#include "common/process/fork_held_mutexes.h"
#include "common/logger.h"
#include "common/never_destroyed.h"
#include "common/portable_filename.h"
#include "common/tracing/detail/trace_configuration_impl.h"
#include "common/tracing/detail/trace_writer.h"
#include "common/tracing/trace_mode.h"

using common::diagnostics::tracing::AbstractContextBuilder;
using common::diagnostics::tracing::TraceMode;

// In the global namespace: its records name it as "ContextBuilder".
class ContextBuilder final : public AbstractContextBuilder {
public:
    // Every client's set_params takes the lock, also in a forked child.
    ContextBuilder() { common::hold_across_forks(m_mutex); }

    AbstractContextBuilder& with_custom_trace_writer(std::function<void(const std::string&)> writer) override {
        return change([&](SetUp& set_up) { set_up.custom_trace_writer = std::move(writer); });
    }

    AbstractContextBuilder& with_trace_domains_file(std::string path) override {
        return change([&](SetUp& set_up) { set_up.domains_file = std::move(path); });
    }

    AbstractContextBuilder& using_trace_output_folder(std::string folder) override {
        return change([&](SetUp& set_up) { set_up.output_folder = std::move(folder); });
    }

    AbstractContextBuilder& with_trace_file_unique_id(int id) override {
        if (id >= 0) {
            change([&](SetUp& set_up) { set_up.unique_id = std::to_string(id); });
        }
        return *this;
    }

    AbstractContextBuilder& with_trace_file_unique_id(std::string id) override {
        // The id becomes part of a file name: only portable characters may. Checked in our own
        // code: clients' set_params come here, also while the exit destroys the static objects
        // of other libraries (the file-system library's check reads some of its own).
        if (common::is_portable_filename_part(id)) {
            change([&](SetUp& set_up) { set_up.unique_id = std::move(id); });
        }
        return *this;
    }

    void initialise() override;

private:
    // What initialise() applies.
    struct SetUp {
        std::function<void(const std::string&)> custom_trace_writer = [](const std::string&) {};
        std::string domains_file;
        std::string output_folder;
        std::string unique_id;
    };

    template <typename Edit>
    AbstractContextBuilder& change(const Edit& edit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        edit(m_set_up);
        return *this;
    }

    SetUp set_up() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_set_up;
    }

    const TraceMode m_default_mode = TraceMode::verbose_log;
    // Clients' threads set up at once (the folder as a client is made, the id in every
    // set_params), each under its own client's lock only.
    mutable std::mutex m_mutex;
    SetUp m_set_up;  // guarded by m_mutex
    std::atomic<bool> m_initialised{false};
};

void ContextBuilder::initialise() {
    using namespace common::diagnostics::tracing::details;
    if (m_initialised.exchange(true)) {
        return;
    }
    const SetUp applied = set_up();
    // Jobs on the tracing worker: they take effect after the lines already posted.
    auto& writer = ActiveTraceContext::instance();
    writer.set_custom_writer(applied.custom_trace_writer);
    writer.set_file_tracing_info(applied.output_folder, applied.unique_id);

    auto& configuration = TraceConfiguration::instance();
    configuration.set_default_mode(m_default_mode);
    if (applied.domains_file.empty()) {
        return;
    }
    std::ifstream file(applied.domains_file);
    if (!file.is_open()) {
        TAVIK_LOG_INFO << UNREADABLE_DOMAINS_FILE_MESSAGE << applied.domains_file;
        return;
    }
    // Rules from QEL_BASECALL_TRACE_CONFIG take precedence over the builder's file.
    configuration.configure_when_empty(file);
}

namespace common::diagnostics::tracing {

AbstractContextBuilder& context() {
    static common::NeverDestroyed<ContextBuilder> builder;
    return builder.get();
}

namespace {
// As the library loads, before any thread of it runs: a fork could catch a first use half done,
// with its initialisation guard taken for ever in the child.
const bool g_made_at_load = (context(), true);
}  // namespace

}  // namespace common::diagnostics::tracing
