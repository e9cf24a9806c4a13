#pragma once
// The cells of the fork table: the state of the parent's client when the process forks (the rows)
// against what the child does (the columns). The probe program plays one cell; the table's test
// runs it for every cell and judges how the process ended. Both name the cells with the words
// below.
//
// Thread-safety: constants and pure functions.

#include <optional>
#include <string>

namespace fork_cells {

enum class Inherited {
    never_connected,  // made and set up, never connected
    idle,             // connected, nothing to do
    reads_in_flight,  // reads passed just before the fork
    handler_call,     // a slow handler call in progress
};

enum class Child {
    returns_from_main,    // main returns; the client is one of its locals
    exits_with_a_global,  // std::exit while a global holds the client
    destroys_it,          // destroys the client, then returns from main
    calls_it,             // calls every method of the client, then returns from main
    uses_its_own,         // makes, uses and destroys a client of its own, then returns from main
};

constexpr Inherited INHERITED[] = {Inherited::never_connected, Inherited::idle, Inherited::reads_in_flight,
                                   Inherited::handler_call};
constexpr Child CHILDREN[] = {Child::returns_from_main, Child::exits_with_a_global, Child::destroys_it,
                              Child::calls_it, Child::uses_its_own};

/// The exit code of a child whose checks held (none of the probe's own failure codes).
constexpr int CHILD_EXIT_CODE = 7;

inline const char* name_of(Inherited inherited) {
    switch (inherited) {
    case Inherited::never_connected: return "never_connected";
    case Inherited::idle: return "idle";
    case Inherited::reads_in_flight: return "reads_in_flight";
    case Inherited::handler_call: return "handler_call";
    }
    return "";
}

inline const char* name_of(Child child) {
    switch (child) {
    case Child::returns_from_main: return "returns_from_main";
    case Child::exits_with_a_global: return "exits_with_a_global";
    case Child::destroys_it: return "destroys_it";
    case Child::calls_it: return "calls_it";
    case Child::uses_its_own: return "uses_its_own";
    }
    return "";
}

inline std::optional<Inherited> inherited_named(const std::string& name) {
    for (const Inherited inherited : INHERITED) {
        if (name == name_of(inherited)) {
            return inherited;
        }
    }
    return std::nullopt;
}

inline std::optional<Child> child_named(const std::string& name) {
    for (const Child child : CHILDREN) {
        if (name == name_of(child)) {
            return child;
        }
    }
    return std::nullopt;
}

}  // namespace fork_cells
