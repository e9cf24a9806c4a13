# Writes the SAM records of a set of called reads with a header and reads them back with the
# real tools: samtools must accept them silently and pysam must find every tag as the reads hold it.
add_executable(interfaces_sam_output_writer ${CMAKE_CURRENT_LIST_DIR}/sam_output_writer.cpp)
target_link_libraries(interfaces_sam_output_writer PRIVATE tavik_interfaces nlohmann_json::nlohmann_json)
tavik_set_warnings(interfaces_sam_output_writer)

# Without samtools (scripts/install_deps.sh installs it) the test fails and says so.
find_program(TAVIK_SAMTOOLS samtools)
# Debian's interpreter: it is the one with pysam.
set(TAVIK_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with pysam")
add_test(NAME interfaces_sam_output_tools
  COMMAND ${TAVIK_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/sam_output_check.py
          $<TARGET_FILE:interfaces_sam_output_writer> ${TAVIK_SAMTOOLS}
          ${CMAKE_CURRENT_BINARY_DIR}/sam_output)
set_tests_properties(interfaces_sam_output_tools PROPERTIES TIMEOUT ${TAVIK_TEST_TIMEOUT} LABELS interfaces)
if(TAVIK_TEST_EMULATOR)
  set_tests_properties(interfaces_sam_output_tools PROPERTIES ENVIRONMENT "TAVIK_TEST_EMULATOR=${TAVIK_TEST_EMULATOR}")
endif()
