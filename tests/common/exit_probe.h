#pragma once
// What the exit probe (exit_probe.cpp) writes, for the exit tests to look for.

namespace exit_probe {

/// Message of the info record and the trace line the exiting thread writes right before the exit.
constexpr char LAST_WORDS[] = "last words";

/// Start of the line on standard error saying that the busy thread went on logging, after the
/// logging library had destroyed its own static objects, from the round whose number follows.
constexpr char LATE_ROUNDS_MARK[] = "logged on after the logging library's storage was gone, from round ";

}  // namespace exit_probe
