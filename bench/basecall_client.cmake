# The engine's read buffer: building block and batch messages from reads, and one read's way
# through the buffer (queue, submit, retrieve, collect).
if(TARGET tavik_basecall_client)
  add_executable(bench_read_buffer ${CMAKE_CURRENT_LIST_DIR}/read_buffer_throughput.cpp)
  target_link_libraries(bench_read_buffer PRIVATE tavik_basecall_client benchmark::benchmark_main)
  tavik_set_warnings(bench_read_buffer)
endif()
