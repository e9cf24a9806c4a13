# One connection waiting out its reconnect window on its way out while another client keeps
# replacing its connections: a probe program plays it in a process of its own (the first
# connection is still ending when the process exits); the test starts the stand-ins, runs the
# probe and judges its exit.
add_executable(client_api_engine_release_bound_probe
  ${CMAKE_CURRENT_LIST_DIR}/engine_release_bound_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_engine_release_bound_probe PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_engine_release_bound_probe)
tavik_tsan_zmq_suppressions(client_api_engine_release_bound_probe)
add_dependencies(client_api_test_engine_release_bound client_api_engine_release_bound_probe)
target_compile_definitions(client_api_test_engine_release_bound
  PRIVATE ENGINE_RELEASE_BOUND_PROBE="$<TARGET_FILE:client_api_engine_release_bound_probe>")
