# SAM lines and BAI index files come from outside: the record codec's parsing and writing back,
# and the index reader. Seeded with the checked-in corpus (fuzz/corpus/<program>/).
tavik_add_fuzzer(sam_record_fuzzer LIBS tavik_bam)
tavik_add_fuzzer(bai_index_fuzzer LIBS tavik_bam)
