# The stand-in server's executable: started with options, queried, stopped by signal.
tavik_add_gtest(standin_server_executable
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/executable_checks.cpp
  LIBS tavik_standin_server tavik_ipc_tools
  LABELS standin_server)
target_compile_definitions(standin_server_executable PRIVATE
  STANDIN_SERVER_EXE="$<TARGET_FILE:tavik_standin_server_exe>")
add_dependencies(standin_server_executable tavik_standin_server_exe)
