# Warnings apply to our own targets only (tavik_set_warnings), never to generated or third-party code.
add_compile_options(-ffp-contract=off)
function(tavik_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVIK_ASAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis under the sanitizers' instrumentation reports uninitialised values
    # that the plain build proves initialised; the plain build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
