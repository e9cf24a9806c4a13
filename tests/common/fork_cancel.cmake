# A program whose threads are cancelled while they wait at the fork gate, for the fork cancel
# tests.
add_executable(common_fork_cancel_probe ${CMAKE_CURRENT_LIST_DIR}/fork_cancel_probe.cpp)
target_link_libraries(common_fork_cancel_probe PRIVATE tavik_common tavik_test_support)
tavik_set_warnings(common_fork_cancel_probe)
add_dependencies(common_test_fork_cancel common_fork_cancel_probe)
target_compile_definitions(common_test_fork_cancel PRIVATE FORK_CANCEL_PROBE="$<TARGET_FILE:common_fork_cancel_probe>")
