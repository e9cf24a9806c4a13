# The client lifetime table: a probe program plays one cell (how a client ends, against what it is
# doing then) in a process of its own, so that the process's end is part of the cell; the table's
# test starts the stand-in, runs the probe for every cell and judges its exit.
add_executable(client_api_lifetime_probe
  ${CMAKE_CURRENT_LIST_DIR}/client_lifetime_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_lifetime_probe PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_lifetime_probe)
tavik_tsan_zmq_suppressions(client_api_lifetime_probe)
add_dependencies(client_api_test_client_lifetime_table client_api_lifetime_probe)
target_compile_definitions(client_api_test_client_lifetime_table
  PRIVATE LIFETIME_PROBE="$<TARGET_FILE:client_api_lifetime_probe>")
