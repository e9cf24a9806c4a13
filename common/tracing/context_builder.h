// The process-wide tracing set-up: trace folder, trace-file id, custom output and
// domains file, applied once with initialise(). Every setter returns the builder so
// calls chain:
//   context().using_trace_output_folder(folder).with_trace_file_unique_id(name).initialise();
//
// Thread-safety: every member may be called from any thread at once (clients' threads set the
// id); exactly one initialise() acts, with what was set before it.
#pragma once

#include <functional>
#include <string>

namespace common::diagnostics::tracing {

class AbstractContextBuilder {
public:
    // Output of the domains whose mode is `custom`.
    virtual AbstractContextBuilder& with_custom_trace_writer(std::function<void(const std::string&)> writer) = 0;
    // Domains file read at initialise() when QEL_BASECALL_TRACE_CONFIG gave no rules.
    virtual AbstractContextBuilder& with_trace_domains_file(std::string path) = 0;
    // Folder of the trace files; QEL_BASECALL_TRACE_FOLDER takes precedence.
    virtual AbstractContextBuilder& using_trace_output_folder(std::string folder) = 0;
    // Id put into trace file names; a negative id is ignored.
    virtual AbstractContextBuilder& with_trace_file_unique_id(int id) = 0;
    // Id put into trace file names; ignored unless every character is one of A-Z, a-z,
    // 0-9, '.', '_' and '-'. An empty id clears it.
    virtual AbstractContextBuilder& with_trace_file_unique_id(std::string id) = 0;
    // Applies the set-up; only the first call in the process acts.
    virtual void initialise() = 0;

    AbstractContextBuilder(const AbstractContextBuilder&) = delete;
    AbstractContextBuilder(AbstractContextBuilder&&) = delete;
    AbstractContextBuilder& operator=(const AbstractContextBuilder&) = delete;
    AbstractContextBuilder& operator=(AbstractContextBuilder&&) = delete;

protected:
    AbstractContextBuilder() = default;
    ~AbstractContextBuilder() = default;
};

// The process-wide builder, made on first call.
AbstractContextBuilder& context();

}  // namespace common::diagnostics::tracing
