# The fork handling under load: threads of a large process forking back to back while another
# logs, showing how long forks and the parent's records wait and which children lose their
# logging (not part of the test suite).
if(TARGET tavik_common)
  add_executable(bench_fork_storm ${CMAKE_CURRENT_LIST_DIR}/fork_storm.cpp)
  target_link_libraries(bench_fork_storm PRIVATE tavik_common Threads::Threads)
  tavik_set_warnings(bench_fork_storm)
endif()
