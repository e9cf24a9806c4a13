# The C++ example of README.md is the installed-consumer test's program: the README shows
# consumer/example.cpp whole and the CMake lines that begin consumer/CMakeLists.txt.
add_test(NAME client_api_readme_example
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md -DCONSUMER=${CMAKE_CURRENT_SOURCE_DIR}/consumer
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_readme_example.cmake)
set_tests_properties(client_api_readme_example PROPERTIES LABELS client_api TIMEOUT 60)
