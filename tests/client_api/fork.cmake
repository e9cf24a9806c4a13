# The fork table: a probe program makes a client, forks, and plays one cell (the client's state
# at the fork, against what the child does) in a process of its own; the table's test starts the
# stand-in, runs the probe for every cell and judges its exit.
add_executable(client_api_fork_probe
  ${CMAKE_CURRENT_LIST_DIR}/fork_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/fork_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_fork_probe PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_fork_probe)
tavik_tsan_zmq_suppressions(client_api_fork_probe)
add_dependencies(client_api_test_fork_table client_api_fork_probe)
target_compile_definitions(client_api_test_fork_table PRIVATE FORK_PROBE="$<TARGET_FILE:client_api_fork_probe>")
