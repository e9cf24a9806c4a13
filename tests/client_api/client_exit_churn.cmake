# The exit with client churn: a probe program returns from main while its threads make, set up and
# destroy clients; the test runs it many times and judges each exit.
add_executable(client_api_exit_churn_probe
  ${CMAKE_CURRENT_LIST_DIR}/client_exit_churn_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/lifetime_probe_checks.cpp)
target_link_libraries(client_api_exit_churn_probe PRIVATE tavik_client_api tavik_standin_server tavik_test_support)
tavik_set_warnings(client_api_exit_churn_probe)
tavik_tsan_zmq_suppressions(client_api_exit_churn_probe)
add_dependencies(client_api_test_client_exit_churn client_api_exit_churn_probe)
target_compile_definitions(client_api_test_client_exit_churn
  PRIVATE EXIT_CHURN_PROBE="$<TARGET_FILE:client_api_exit_churn_probe>")
