# A program whose threads fork at once or back to back, each fork made slow, for the fork turns
# tests. Linked statically with the library's code: its own fork handler must be registered
# before the library's.
add_executable(common_fork_turns_probe ${CMAKE_CURRENT_LIST_DIR}/fork_turns_probe.cpp)
target_link_libraries(common_fork_turns_probe PRIVATE tavik_common tavik_test_support)
tavik_set_warnings(common_fork_turns_probe)
add_dependencies(common_test_fork_turns common_fork_turns_probe)
target_compile_definitions(common_test_fork_turns PRIVATE FORK_TURNS_PROBE="$<TARGET_FILE:common_fork_turns_probe>")
