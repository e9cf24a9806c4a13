# The handler interplay table: a probe program plays one cell (what one client's handler does to a
# second client while the second's handler acts on the first) in a process of its own, so that a
# hang can be killed; the table's test starts a stand-in per client, runs the probe for every cell
# and judges its exit.
add_executable(client_api_handler_interplay_probe
  ${CMAKE_CURRENT_LIST_DIR}/handler_interplay_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_handler_interplay_probe
  PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_handler_interplay_probe)
tavik_tsan_zmq_suppressions(client_api_handler_interplay_probe)
add_dependencies(client_api_test_handler_interplay_table client_api_handler_interplay_probe)
target_compile_definitions(client_api_test_handler_interplay_table
  PRIVATE HANDLER_INTERPLAY_PROBE="$<TARGET_FILE:client_api_handler_interplay_probe>")
