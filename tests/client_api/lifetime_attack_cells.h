#pragma once
// The cells of the lifetime attacks: ways applications drive several clients at once (handlers of
// three or more clients acting on each other, storms of reconnects, process exits among them,
// thread-start callbacks and state queries reaching other clients, reads crossing reconnects made
// by other clients' handlers). The probe program plays one cell in a process of its own, against
// stand-ins of its own; the attacks' test runs it for every cell and judges how the process ended.
// Both name the cells with the words below and agree on the probe's exit codes.
//
// Thread-safety: constants and pure functions.

#include <string>

namespace lifetime_attack {

/// Every cell, by the name the probe takes as its argument.
constexpr const char* CELLS[] = {
        // A's handler reconnects B, B's reconnects C, C's reconnects A, all inside their error calls.
        "ring_reconnect",
        // A's handler destroys B while B's handler destroys C while C's handler is slow.
        "chain_destroy",
        // A's handler acts on B while B's handler is inside the destruction of C, which waits for C's
        // handler, which waits for A's act to return: a wait of A's act on B's handler hangs.
        "act_on_destroyer:finish", "act_on_destroyer:pass_reads", "act_on_destroyer:reconnect",
        "act_on_destroyer:disconnect", "act_on_destroyer:swap_handler", "act_on_destroyer:internal_state",
        "act_on_destroyer:status",
        // A's handler destroys B while B's handler is blocked in a long call.
        "destroy_blocked:other_finish", "destroy_blocked:other_pass_reads", "destroy_blocked:own_finish",
        "destroy_blocked:own_pass_reads",
        // A's handler reconnects B 150 times in a row; threads and descriptors come back.
        "reconnect_storm",
        // The same storm, with clients whose servers are gone ending on release threads, while the
        // process exits.
        "storm_exit:main_returns", "storm_exit:exit_in_reconnecting_handler", "storm_exit:exit_in_released_handler",
        "storm_exit:exit_on_plain_thread",
        // A handler replaces its own handler (disconnect, set_state_change_handler, connect).
        "self_replace_handler",
        // Threads make, connect and destroy clients while others and a reconnecting handler ask for the
        // internal state.
        "internal_state_churn",
        // A new connection's thread-start callback acts on two other clients.
        "thread_start_callback_acts",
        // A supervisor's handler reconnects three busy clients over and over: every read comes back once.
        "reads_exactly_once_supervised",
};

/// A cell played apart from the table, a test of its own: a handler's reconnect after an error while
/// another thread's connect (the one that made the failing connection) is still in progress.
constexpr const char* RECONNECT_DURING_CONNECT = "reconnect_in_handler_during_connect";

/// The code a cell that ends the process on purpose passes to std::exit or returns from main.
constexpr int EXIT_CODE = 7;
/// The probe's own failures (none of the sanitizers' codes, 1, 23 and 66).
constexpr int CHECK_FAILED = 10;  // something the cell promises did not hold
constexpr int SETUP_FAILED = 11;  // the cell could not be set up
constexpr int HUNG = 12;          // a handler or thread did not come back within the bound
constexpr int EXIT_DID_NOT_END = 13;  // std::exit left the process running

/// The exit code of a process whose cell kept every promise.
inline int expected_exit_code(const std::string& cell) {
    return cell.rfind("storm_exit:", 0) == 0 ? EXIT_CODE : 0;
}

/// What the probe's exit `code` tells, for a failure message.
inline const char* meaning_of_exit(int code) {
    switch (code) {
    case 0: return "every check held";
    case EXIT_CODE: return "the process ended on purpose";
    case CHECK_FAILED: return "a check failed";
    case SETUP_FAILED: return "the cell could not be set up";
    case HUNG: return "a handler or thread did not come back within the bound";
    case EXIT_DID_NOT_END: return "std::exit left the process running";
    default: return "the probe ended otherwise (a sanitizer's report, a signal, a bounded call that did not return)";
    }
}

}  // namespace lifetime_attack
