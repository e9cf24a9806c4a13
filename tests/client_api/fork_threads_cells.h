#pragma once
// The cells of the fork-with-threads table: forks that come from elsewhere than a quiet main
// thread, or again and again. The probe program (fork_threads_probe.cpp) plays one cell; the
// table's test runs it for every cell and judges how the process ended. Both name the cells with
// the words below.
//
// Thread-safety: constants and pure functions.

#include <optional>
#include <string>

namespace fork_threads {

enum class Cell {
    side_thread_amid_calls,  // a side thread forks while others pass reads into a full queue, finish,
                             // collect, query the server and destroy connected clients
    in_handler,              // a state-change handler forks; the child goes on on the handler's thread
    grandchild,              // a child with a client of its own and reads in flight forks again
    loop_while_streaming,    // forks again and again while the parent streams reads
    amid_logging,            // forks again and again while threads log, connect and set parameters
    in_handler_returning,    // a state-change handler forks; the child returns from the handler
    in_handler_returning_traced,  // the same with tracing on, after the child's own traced calls
    amid_first_client,       // forks while another thread makes the process's first client, tracing on
};

constexpr Cell CELLS[] = {Cell::side_thread_amid_calls, Cell::in_handler,
                          Cell::grandchild,             Cell::loop_while_streaming,
                          Cell::amid_logging,           Cell::in_handler_returning,
                          Cell::in_handler_returning_traced, Cell::amid_first_client};

/// The exit code of a child (or grandchild) whose checks held.
constexpr int CHILD_EXIT_CODE = 7;

inline const char* name_of(Cell cell) {
    switch (cell) {
    case Cell::side_thread_amid_calls: return "side_thread_amid_calls";
    case Cell::in_handler: return "in_handler";
    case Cell::grandchild: return "grandchild";
    case Cell::loop_while_streaming: return "loop_while_streaming";
    case Cell::amid_logging: return "amid_logging";
    case Cell::in_handler_returning: return "in_handler_returning";
    case Cell::in_handler_returning_traced: return "in_handler_returning_traced";
    case Cell::amid_first_client: return "amid_first_client";
    }
    return "";
}

/// Whether the cell's probe runs with tracing on (a domains file and a trace folder in its
/// environment).
inline bool traced(Cell cell) {
    return cell == Cell::in_handler_returning_traced || cell == Cell::amid_first_client;
}

inline std::optional<Cell> cell_named(const std::string& name) {
    for (const Cell cell : CELLS) {
        if (name == name_of(cell)) {
            return cell;
        }
    }
    return std::nullopt;
}

}  // namespace fork_threads
