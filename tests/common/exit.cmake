# A program whose thread keeps using the process-wide objects while the process exits, for the
# exit tests.
add_executable(common_exit_probe ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
target_link_libraries(common_exit_probe PRIVATE tavik_common)
tavik_set_warnings(common_exit_probe)
add_dependencies(common_test_exit_with_threads common_exit_probe)
target_compile_definitions(common_test_exit_with_threads PRIVATE EXIT_PROBE="$<TARGET_FILE:common_exit_probe>")
