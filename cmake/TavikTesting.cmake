include(GoogleTest)

# Each test's time limit. Sanitizer builds run the code several times slower (ThreadSanitizer
# up to fifteen times), so their limit is three times longer; the scripts running them stretch
# the tests' own waits alike (TAVIK_TEST_TIME_SCALE).
if(TAVIK_ASAN OR TAVIK_TSAN)
  set(tavik_default_test_timeout 900)
else()
  set(tavik_default_test_timeout 300)
endif()
set(TAVIK_TEST_TIMEOUT ${tavik_default_test_timeout} CACHE STRING "Time limit of each test, in seconds")

# tavik_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Every test program links the test support library (tests/support).
function(tavik_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tavik_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  tavik_set_warnings(${name})
  tavik_tsan_zmq_suppressions(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${TAVIK_TEST_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# tavik_glob_gtests(LIBS <targets...>): every test_*.cpp of the calling folder becomes one
# test program named <folder>_<file stem>, linked with LIBS.
function(tavik_glob_gtests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    tavik_add_gtest(${folder}_${stem} SOURCES ${src} LIBS ${ARG_LIBS} LABELS ${folder})
  endforeach()
endfunction()
