# A small program that applies a logging set-up in a fresh process, for the console and file tests.
add_executable(common_log_probe ${CMAKE_CURRENT_LIST_DIR}/log_probe.cpp)
target_link_libraries(common_log_probe PRIVATE tavik_common)
tavik_set_warnings(common_log_probe)
add_dependencies(common_test_log_console common_log_probe)
target_compile_definitions(common_test_log_console PRIVATE LOG_PROBE="$<TARGET_FILE:common_log_probe>")
