# Frames received from the server: wrapping, identifier check, verification, classification,
# and reading the verified tree field by field. Seeded with the hand-laid golden frames.
tavik_add_fuzzer(ipc_frames_fuzzer
  LIBS tavik_ipc_tools
  SEEDS ${PROJECT_SOURCE_DIR}/tests/ipc_tools/golden)
