# Warnings apply to our own targets only (tavik_set_warnings), never to generated or third-party code.
add_compile_options(-ffp-contract=off)

# The library's and the Python module's own code destroys nothing at exit: threads that outlive
# main may still use any process-wide object (common/never_destroyed.h). Clang checks it, as an
# error, on the targets built from these folders.
set(TAVIK_NO_EXIT_DESTRUCTOR_FOLDERS common data_wrappers bam interfaces ipc_tools basecall_client client_api python)

function(tavik_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVIK_ASAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis under the sanitizers' instrumentation reports uninitialised values
    # that the plain build proves initialised; the plain build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH relative_dir ${PROJECT_SOURCE_DIR} ${source_dir})
    string(REGEX REPLACE "/.*" "" top_folder "${relative_dir}")
    if(top_folder IN_LIST TAVIK_NO_EXIT_DESTRUCTOR_FOLDERS)
      target_compile_options(${target} PRIVATE -Werror=exit-time-destructors)
    endif()
  endif()
endfunction()
