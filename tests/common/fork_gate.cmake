# A program that forks where the library's fork handling once harmed the parent or hung the
# child, for the fork gate tests.
add_executable(common_fork_gate_probe ${CMAKE_CURRENT_LIST_DIR}/fork_gate_probe.cpp)
target_link_libraries(common_fork_gate_probe PRIVATE tavik_common tavik_test_support)
tavik_set_warnings(common_fork_gate_probe)
add_dependencies(common_test_fork_gate common_fork_gate_probe)
target_compile_definitions(common_test_fork_gate PRIVATE FORK_GATE_PROBE="$<TARGET_FILE:common_fork_gate_probe>")
