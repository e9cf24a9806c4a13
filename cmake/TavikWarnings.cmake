# Warnings apply to our own targets only (tavik_set_warnings), never to generated or third-party code.
add_compile_options(-ffp-contract=off)
function(tavik_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
