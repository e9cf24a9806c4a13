# SAM lines and BAI index files come from outside: the record codec's parsing and writing back,
# and the index reader.
if(NOT COMMAND tavik_add_fuzzer)
  return()  # declared by fuzz/CMakeLists.txt together with scripts/fuzz.sh
endif()
tavik_add_fuzzer(sam_record_fuzzer LIBS tavik_bam)
tavik_add_fuzzer(bai_index_fuzzer LIBS tavik_bam)
