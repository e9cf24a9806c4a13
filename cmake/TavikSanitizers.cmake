if(TAVIK_ASAN AND TAVIK_TSAN)
  message(FATAL_ERROR "TAVIK_ASAN and TAVIK_TSAN cannot be combined")
endif()
if(TAVIK_ASAN)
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
