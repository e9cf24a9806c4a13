# Threads that fork at the same moment, in a program linked with the shared library as a consumer's
# is (the fork handling there is the shipped one, in the shipped order).
# The one test-support source it needs is built in; the folder libraries are not linked.
add_executable(client_api_forks_at_once_probe ${CMAKE_CURRENT_LIST_DIR}/forks_at_once_probe.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/bounded_call.cpp)
target_link_libraries(client_api_forks_at_once_probe PRIVATE tavik_client)
# For the test support's headers.
target_include_directories(client_api_forks_at_once_probe PRIVATE ${PROJECT_SOURCE_DIR})
tavik_set_warnings(client_api_forks_at_once_probe)
add_dependencies(client_api_test_forks_at_once client_api_forks_at_once_probe)
target_compile_definitions(client_api_test_forks_at_once
  PRIVATE FORKS_AT_ONCE_PROBE="$<TARGET_FILE:client_api_forks_at_once_probe>")
