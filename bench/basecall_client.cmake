# The engine's read buffer: building block and batch messages from reads, and one read's way
# through the buffer (queue, submit, retrieve, collect).
if(TARGET tavik_basecall_client)
  add_executable(bench_read_buffer ${CMAKE_CURRENT_LIST_DIR}/read_buffer_throughput.cpp)
  target_link_libraries(bench_read_buffer PRIVATE tavik_basecall_client benchmark::benchmark_main)
  tavik_set_warnings(bench_read_buffer)
endif()
# The engine client against the stand-in server beside a raw ZeroMQ loop making the same
# exchanges; and the soak run with faults throughout (neither is part of the test suite).
if(TARGET tavik_basecall_client AND TARGET tavik_standin_server)
  foreach(program engine_throughput engine_soak)
    add_executable(bench_${program} ${CMAKE_CURRENT_LIST_DIR}/${program}.cpp)
    target_link_libraries(bench_${program} PRIVATE tavik_basecall_client tavik_standin_server)
    target_include_directories(bench_${program} PRIVATE ${PROJECT_SOURCE_DIR})
    tavik_set_warnings(bench_${program})
  endforeach()
endif()
