# Helper process of the trace file tests: writes trace lines under the settings given
# by its environment and arguments.
add_executable(common_tracing_helper ${CMAKE_CURRENT_LIST_DIR}/tracing_helper.cpp)
target_link_libraries(common_tracing_helper PRIVATE tavik_common)
set_target_properties(common_tracing_helper PROPERTIES OUTPUT_NAME tracing_helper)
tavik_set_warnings(common_tracing_helper)

if(TARGET common_test_tracing_files)
  add_dependencies(common_test_tracing_files common_tracing_helper)
  target_compile_definitions(common_test_tracing_files PRIVATE
    TRACING_HELPER_PATH="$<TARGET_FILE:common_tracing_helper>")
endif()
