#pragma once
// The cells of the handler interplay table: what client A's state-change handler does to client B
// (the rows) against what B's handler does to A at that very moment (the columns), both clients
// having gone into error at once, so that both handlers are inside their error calls. The probe
// program plays one cell in a process of its own (a hang must be killed); the table's test runs it
// for every cell and judges how the process ended. Both name the cells with the words below and
// agree on the probe's exit codes.
//
// Thread-safety: constants and pure functions.

#include <optional>
#include <string>

namespace handler_interplay {

/// What a client's handler does, in its call for its client's error, to the other client.
enum class Act {
    nothing,       // returns
    reconnect,     // disconnect(), then connect()
    disconnect,    // disconnect()
    finish,        // finish(...)
    pass_reads,    // pass_reads(...) of a few reads
    query_status,  // get_status() and get_error_message()
    destroy,       // drops the other client's last owner
    supervise,     // one handler shared by the clients of a pool (A, B, C): C's, and A's or B's when
                   // this is its act; it reconnects every client of the pool, its own first
};

/// A's handler: the rows.
constexpr Act ROWS[] = {Act::reconnect,    Act::disconnect, Act::finish,   Act::pass_reads,
                        Act::query_status, Act::destroy,    Act::supervise};
/// B's handler: the columns. (Supervise against supervise, the pool's three clients sharing the
/// one handler, is played apart from the table.)
constexpr Act COLUMNS[] = {Act::nothing,    Act::reconnect,    Act::disconnect, Act::finish,
                           Act::pass_reads, Act::query_status, Act::destroy};

/// The probe's own failures (none of the sanitizers' codes, 1, 23 and 66).
constexpr int CHECK_FAILED = 10;  // something the cell promises did not hold
constexpr int SETUP_FAILED = 11;  // the cell could not be set up (a client refused its set-up or connect)
constexpr int HUNG = 12;          // a handler did not come back from its act within the bound

/// What the probe's exit `code` tells, for a failure message.
inline const char* meaning_of_exit(int code) {
    switch (code) {
    case 0: return "every check held";
    case CHECK_FAILED: return "a check failed";
    case SETUP_FAILED: return "the cell could not be set up";
    case HUNG: return "a handler did not come back from its act";
    default: return "the probe ended otherwise (a sanitizer's report, a signal, a bounded call that did not return)";
    }
}

inline const char* name_of(Act act) {
    switch (act) {
    case Act::nothing: return "nothing";
    case Act::reconnect: return "reconnect";
    case Act::disconnect: return "disconnect";
    case Act::finish: return "finish";
    case Act::pass_reads: return "pass_reads";
    case Act::query_status: return "query_status";
    case Act::destroy: return "destroy";
    case Act::supervise: return "supervise";
    }
    return "";
}

inline std::optional<Act> act_named(const std::string& name) {
    for (const Act act : {Act::nothing, Act::reconnect, Act::disconnect, Act::finish, Act::pass_reads,
                          Act::query_status, Act::destroy, Act::supervise}) {
        if (name == name_of(act)) {
            return act;
        }
    }
    return std::nullopt;
}

/// Whether the probe plays A's `row` against B's `column`: not two handlers that destroy each
/// other's clients, which wait for each other, as documented.
inline bool is_playable(Act row, Act column) { return !(row == Act::destroy && column == Act::destroy); }

/// Whether the cell has a pool: a third client, C, whose handler is the supervisor.
inline bool has_pool(Act row, Act column) { return row == Act::supervise || column == Act::supervise; }

/// How many clients the cell has, each with a stand-in of its own.
inline int clients_of(Act row, Act column) { return has_pool(row, column) ? 3 : 2; }

}  // namespace handler_interplay
