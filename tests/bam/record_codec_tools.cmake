# Reads a table of SAM lines with the record codec and compares every member of each record, and
# the line written back from it, with what pysam reads from the same line.
add_executable(bam_record_codec_dump ${CMAKE_CURRENT_LIST_DIR}/record_codec_dump.cpp)
target_link_libraries(bam_record_codec_dump PRIVATE tavik_bam nlohmann_json::nlohmann_json)
tavik_set_warnings(bam_record_codec_dump)

# Debian's interpreter: it is the one with pysam.
set(TAVIK_SYSTEM_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with pysam")
add_test(NAME bam_record_codec_pysam
  COMMAND ${TAVIK_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/record_codec_check.py
          $<TARGET_FILE:bam_record_codec_dump> ${CMAKE_CURRENT_BINARY_DIR}/record_codec)
set_tests_properties(bam_record_codec_pysam PROPERTIES TIMEOUT ${TAVIK_TEST_TIMEOUT} LABELS bam)
if(TAVIK_TEST_EMULATOR)
  set_tests_properties(bam_record_codec_pysam PROPERTIES ENVIRONMENT "TAVIK_TEST_EMULATOR=${TAVIK_TEST_EMULATOR}")
endif()
