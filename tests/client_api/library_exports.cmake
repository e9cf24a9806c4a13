# The shared library exports the tavik interface and nothing else.
find_program(TAVIK_NM nm REQUIRED)
add_test(NAME client_api_library_exports
  COMMAND ${CMAKE_COMMAND} -DNM=${TAVIK_NM} -DLIBRARY=$<TARGET_FILE:tavik_client>
          -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/expected_exports.txt
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
set_tests_properties(client_api_library_exports PROPERTIES LABELS client_api TIMEOUT 120)
