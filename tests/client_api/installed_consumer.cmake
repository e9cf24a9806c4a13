# Programs built against an installed copy of the library alone, in a temporary prefix. Sanitizer
# builds are left out: their library needs the sanitizer runtime loaded first. So is the cross
# build: the consumer would be configured for the host, and the installed layout it checks is the
# same for every platform.
if(NOT (TAVIK_ASAN OR TAVIK_TSAN OR TAVIK_FUZZ OR CMAKE_CROSSCOMPILING))
  # The build tree's side of the test: the read the example passes, and its expected call.
  add_executable(client_api_consumer_read ${CMAKE_CURRENT_SOURCE_DIR}/consumer_read.cpp)
  target_link_libraries(client_api_consumer_read PRIVATE tavik_standin_server)
  tavik_set_warnings(client_api_consumer_read)
  add_test(NAME client_api_installed_consumer
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/installed_consumer.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/consumer $<TARGET_FILE:tavik_standin_server_exe> ${CMAKE_CXX_COMPILER}
            ${PROJECT_SOURCE_DIR} $<TARGET_FILE:client_api_consumer_read>)
  set_tests_properties(client_api_installed_consumer PROPERTIES LABELS client_api TIMEOUT 600)
endif()
