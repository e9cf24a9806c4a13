# tavik_pyclient beside the exported C++ client on the same workloads against the stand-in
# server: `ninja -C build bench_python_module` runs bench/python_module.py, whose C++ side is
# bench_client_api_reads (not part of the test suite).
if(TARGET tavik_pyclient AND TARGET tavik_standin_server_exe)
  add_executable(bench_client_api_reads ${CMAKE_CURRENT_LIST_DIR}/client_api_reads.cpp)
  # Like the module, it fills reads with its own copy of the read-record containers.
  target_link_libraries(bench_client_api_reads PRIVATE tavik_client tavik_data_wrappers Threads::Threads)
  target_include_directories(bench_client_api_reads PRIVATE ${PROJECT_SOURCE_DIR})
  tavik_set_warnings(bench_client_api_reads)
  add_custom_target(bench_python_module
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${TAVIK_PYCLIENT_DIR}
            ${TAVIK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/python_module.py
            --server $<TARGET_FILE:tavik_standin_server_exe> --cpp $<TARGET_FILE:bench_client_api_reads>
    DEPENDS tavik_pyclient tavik_standin_server_exe bench_client_api_reads
    USES_TERMINAL VERBATIM)
endif()
