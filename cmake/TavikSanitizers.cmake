if(TAVIK_ASAN AND TAVIK_TSAN)
  message(FATAL_ERROR "TAVIK_ASAN and TAVIK_TSAN cannot be combined")
endif()
if(TAVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVIK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(TAVIK_TSAN)
    message(FATAL_ERROR "TAVIK_FUZZ and TAVIK_TSAN cannot be combined")
  endif()
  # The whole tree gets coverage feedback, so the fuzzer steers by the library code under test
  # and not only by the harness; the fuzz programs themselves link the fuzzer (fuzz/).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(TAVIK_ASAN OR TAVIK_FUZZ)
  # Undefined behaviour aborts: a report that only printed would let a test pass, and
  # libFuzzer would never record it as a finding.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVIK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# tavik_tsan_zmq_suppressions(<target>): in ThreadSanitizer builds, gives a program that passes
# frames through ZeroMQ the suppressions for the uninstrumented libzmq (see the source file).
function(tavik_tsan_zmq_suppressions target)
  if(TAVIK_TSAN)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizers/tsan_zmq_suppressions.cpp)
  endif()
endfunction()

# tavik_no_undefined_symbols(<shared library>): links the library with every symbol resolved,
# except in clang's sanitizer builds, where the program that loads it provides the sanitizer
# runtime and coverage hooks.
function(tavik_no_undefined_symbols target)
  if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (TAVIK_ASAN OR TAVIK_TSAN OR TAVIK_FUZZ)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
