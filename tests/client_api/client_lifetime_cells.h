#pragma once
// The cells of the client lifetime table: how a client ends (the rows) against what it is doing
// when it ends (the columns). The probe program plays one cell in a process of its own; the
// table's test runs it for every cell and judges how the process ended. Both name the cells
// with the words below and agree on the probe's exit codes.
//
// Thread-safety: constants and pure functions.

#include <optional>
#include <string>

namespace client_lifetime {

enum class End {
    another_thread,           // destroyed from the main thread while the activity runs
    own_handler,              // destroyed from its own state-change handler
    another_clients_handler,  // destroyed from the handler of a second client
    exit_in_handler,          // std::exit called in its handler
    main_returns_local,       // main returns; the client is one of its locals
    main_returns_global,      // main returns; a global std::unique_ptr holds the client
    main_returns_leaked,      // main returns; the client is never destroyed
};

enum class Activity {
    idle,                  // connected, nothing to do
    handler_call,          // a slow handler call is in progress
    handler_reconnecting,  // the handler is inside the connect of its reconnect after an error
    server_gone,           // the server stopped answering: connection attempts keep timing out
    reads_in_flight,       // reads passed and not yet back from a slowed server
};

constexpr End ENDS[] = {End::another_thread,      End::own_handler,        End::another_clients_handler,
                        End::exit_in_handler,     End::main_returns_local, End::main_returns_global,
                        End::main_returns_leaked};
constexpr Activity ACTIVITIES[] = {Activity::idle, Activity::handler_call, Activity::handler_reconnecting,
                                   Activity::server_gone, Activity::reads_in_flight};

/// The code the handler passes to std::exit.
constexpr int EXIT_CODE_IN_HANDLER = 3;
/// The probe's own failures (none of the sanitizers' codes, 1, 23 and 66).
constexpr int CHECK_FAILED = 10;      // something the cell promises did not hold
constexpr int SETUP_FAILED = 11;      // the cell could not be set up (a connect or a read refused)
constexpr int EXIT_DID_NOT_END = 12;  // std::exit in the handler left the process running

inline const char* name_of(End end) {
    switch (end) {
    case End::another_thread: return "another_thread";
    case End::own_handler: return "own_handler";
    case End::another_clients_handler: return "another_clients_handler";
    case End::exit_in_handler: return "exit_in_handler";
    case End::main_returns_local: return "main_returns_local";
    case End::main_returns_global: return "main_returns_global";
    case End::main_returns_leaked: return "main_returns_leaked";
    }
    return "";
}

inline const char* name_of(Activity activity) {
    switch (activity) {
    case Activity::idle: return "idle";
    case Activity::handler_call: return "handler_call";
    case Activity::handler_reconnecting: return "handler_reconnecting";
    case Activity::server_gone: return "server_gone";
    case Activity::reads_in_flight: return "reads_in_flight";
    }
    return "";
}

inline std::optional<End> end_named(const std::string& name) {
    for (const End end : ENDS) {
        if (name == name_of(end)) {
            return end;
        }
    }
    return std::nullopt;
}

inline std::optional<Activity> activity_named(const std::string& name) {
    for (const Activity activity : ACTIVITIES) {
        if (name == name_of(activity)) {
            return activity;
        }
    }
    return std::nullopt;
}

/// The exit code of a process whose cell kept every promise.
inline int expected_exit_code(End end) { return end == End::exit_in_handler ? EXIT_CODE_IN_HANDLER : 0; }

/// Whether the cell needs a second client, with a stand-in of its own.
inline bool has_second_client(End end) { return end == End::another_clients_handler; }

}  // namespace client_lifetime
