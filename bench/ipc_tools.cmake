# Message transport: building and verifying read-block messages, and the request broker's
# round trip next to a raw ZeroMQ REQ/REP loop exchanging the same bytes.
if(TARGET tavik_ipc_tools)
  add_executable(bench_ipc_tools
    ${CMAKE_CURRENT_LIST_DIR}/ipc_block_message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_round_trip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_bench_main.cpp)
  target_link_libraries(bench_ipc_tools PRIVATE tavik_ipc_tools tavik_test_support benchmark::benchmark Threads::Threads)
  tavik_set_warnings(bench_ipc_tools)
endif()
