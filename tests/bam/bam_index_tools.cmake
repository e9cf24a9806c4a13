# Lists the index samtools writes for a sorted BAM made in the test, and truncated copies of it,
# and compares the listing with samtools idxstats and with the index bytes themselves.
add_executable(bam_index_listing ${CMAKE_CURRENT_LIST_DIR}/bam_index_listing.cpp)
target_link_libraries(bam_index_listing PRIVATE tavik_bam)
tavik_set_warnings(bam_index_listing)

# Without samtools (scripts/install_deps.sh installs it) the test fails and says so.
find_program(TAVIK_SAMTOOLS samtools)
set(TAVIK_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with pysam")
add_test(NAME bam_index_samtools
  COMMAND ${TAVIK_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/bam_index_check.py
          $<TARGET_FILE:bam_index_listing> ${TAVIK_SAMTOOLS} ${CMAKE_CURRENT_BINARY_DIR}/bam_index)
set_tests_properties(bam_index_samtools PROPERTIES TIMEOUT ${TAVIK_TEST_TIMEOUT} LABELS bam)
if(TAVIK_TEST_EMULATOR)
  set_tests_properties(bam_index_samtools PROPERTIES ENVIRONMENT "TAVIK_TEST_EMULATOR=${TAVIK_TEST_EMULATOR}")
endif()
