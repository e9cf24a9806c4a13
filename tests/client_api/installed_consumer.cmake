# A program built against an installed copy of the library, in a temporary prefix. Sanitizer
# builds are left out: their library needs the sanitizer runtime loaded first. So is the cross
# build: the consumer would be configured for the host, and the installed layout it checks is the
# same for every platform.
if(NOT (TAVIK_ASAN OR TAVIK_TSAN OR TAVIK_FUZZ OR CMAKE_CROSSCOMPILING))
  add_test(NAME client_api_installed_consumer
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/installed_consumer.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/consumer $<TARGET_FILE:tavik_standin_server_exe> ${CMAKE_CXX_COMPILER}
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(client_api_installed_consumer PROPERTIES LABELS client_api TIMEOUT 600)
endif()
