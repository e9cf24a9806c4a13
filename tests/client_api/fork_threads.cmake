# The fork-with-threads table: a probe program forks from a side thread amid calls, from a handler,
# again in a child, or in a loop while streaming, in a process of its own; the table's test starts
# the stand-ins, runs the probe for every cell and judges its exit.
add_executable(client_api_fork_threads_probe
  ${CMAKE_CURRENT_LIST_DIR}/fork_threads_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/fork_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_fork_threads_probe PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_fork_threads_probe)
tavik_tsan_zmq_suppressions(client_api_fork_threads_probe)
add_dependencies(client_api_test_fork_threads_table client_api_fork_threads_probe)
target_compile_definitions(client_api_test_fork_threads_table
  PRIVATE FORK_THREADS_PROBE="$<TARGET_FILE:client_api_fork_threads_probe>")
