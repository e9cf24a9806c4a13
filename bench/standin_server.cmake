# The stand-in server's own time per exchange against a request broker's round trip to it.
if(TARGET tavik_standin_server AND TARGET tavik_ipc_tools)
  add_executable(bench_standin_server ${CMAKE_CURRENT_LIST_DIR}/standin_exchange.cpp)
  target_link_libraries(bench_standin_server PRIVATE tavik_standin_server tavik_ipc_tools benchmark::benchmark_main)
  tavik_set_warnings(bench_standin_server)
endif()
