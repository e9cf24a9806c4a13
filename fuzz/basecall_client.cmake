# Called reads returned by the server: decoding the first block and the further blocks of a read
# into its record, with a stub answering the further-block requests, then rendering it as SAM.
tavik_add_fuzzer(called_block_decoding_fuzzer
  LIBS tavik_basecall_client)
