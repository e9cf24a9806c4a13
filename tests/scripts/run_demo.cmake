# The main job (scripts/run_demo.sh) end to end on a few reads, on what this build holds.
# Not in sanitizer builds (the interpreter would have to load the sanitizer runtime first) nor
# in cross builds (no module): like the other Python tests.
if(NOT TARGET tavik_pyclient OR NOT TARGET tavik_standin_server_exe OR TAVIK_ASAN OR TAVIK_TSAN)
  return()
endif()
add_test(NAME scripts_run_demo
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_demo_check.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(scripts_run_demo PROPERTIES TIMEOUT 600 LABELS scripts)
