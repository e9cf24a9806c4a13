# A handler destroying its own client while no thread can be made: a probe program plays it in a
# process of its own (a failure aborts the process); the test starts the stand-ins, runs the probe
# and judges its exit.
add_executable(client_api_engine_release_no_thread_probe
  ${CMAKE_CURRENT_LIST_DIR}/engine_release_no_thread_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_engine_release_no_thread_probe
  PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_engine_release_no_thread_probe)
tavik_tsan_zmq_suppressions(client_api_engine_release_no_thread_probe)
add_dependencies(client_api_test_engine_release_no_thread client_api_engine_release_no_thread_probe)
target_compile_definitions(client_api_test_engine_release_no_thread
  PRIVATE ENGINE_RELEASE_NO_THREAD_PROBE="$<TARGET_FILE:client_api_engine_release_no_thread_probe>")
