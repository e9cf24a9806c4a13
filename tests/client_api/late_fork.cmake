# A program that forks at exit once the shared library has been finalised: a helper shared object
# linked after the library runs the fork from its destructor.
add_library(client_api_late_fork_helper SHARED ${CMAKE_CURRENT_LIST_DIR}/late_fork_helper.cpp)
target_include_directories(client_api_late_fork_helper PRIVATE ${PROJECT_SOURCE_DIR})
tavik_set_warnings(client_api_late_fork_helper)
add_executable(client_api_late_fork_probe ${CMAKE_CURRENT_LIST_DIR}/late_fork_probe.cpp)
# The library first, then the helper: the helper is finalised after it.
target_link_libraries(client_api_late_fork_probe PRIVATE tavik_client client_api_late_fork_helper)
target_link_options(client_api_late_fork_probe PRIVATE -Wl,--no-as-needed)
target_include_directories(client_api_late_fork_probe PRIVATE ${PROJECT_SOURCE_DIR})
tavik_set_warnings(client_api_late_fork_probe)
tavik_tsan_zmq_suppressions(client_api_late_fork_probe)
add_dependencies(client_api_test_late_fork client_api_late_fork_probe)
target_compile_definitions(client_api_test_late_fork PRIVATE LATE_FORK_PROBE="$<TARGET_FILE:client_api_late_fork_probe>")
