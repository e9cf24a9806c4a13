# Compares the dynamic symbols that LIBRARY defines (nm -DC --defined-only, names only, sorted,
# duplicates folded) with the list in EXPECTED; prints both differences and fails on any.
# Run as: cmake -DNM=... -DLIBRARY=... -DEXPECTED=... -P check_exports.cmake
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold blanks.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected)
list(FILTER expected EXCLUDE REGEX "^#")
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(unexpected ${actual})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
foreach(name IN LISTS unexpected)
  message("exported but not expected: ${name}")
endforeach()
foreach(name IN LISTS missing)
  message("expected but not exported: ${name}")
endforeach()
if(unexpected OR missing)
  message(FATAL_ERROR "the library's exported symbols differ from ${EXPECTED}")
endif()
list(LENGTH actual count)
message("${count} exported symbols, as expected")
