# libFuzzer target over the classification and verification of received frames.
# Configure a separate build folder with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVIK_FUZZ=ON -DTAVIK_TESTS=OFF -DTAVIK_BENCHMARKS=OFF
#   ninja -C build-fuzz fuzz_ipc_frames && build-fuzz/fuzz/fuzz_ipc_frames -max_total_time=300
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (CC=clang CXX=clang++)")
endif()
if(TARGET tavik_ipc_schema AND TARGET tavik_common)
  # Only the frame code is fuzzed, compiled here with coverage feedback so that
  # the fuzzer steers by the code under test and not only by the harness; the
  # sanitizers catch any read past a frame that verification let through.
  set(tavik_fuzz_sanitizers $<$<NOT:$<BOOL:${TAVIK_ASAN}>>:-fsanitize=address,undefined>)
  add_executable(fuzz_ipc_frames
    ${CMAKE_CURRENT_LIST_DIR}/ipc_frames_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/ipc_tools/frame_verification.cpp
    ${PROJECT_SOURCE_DIR}/ipc_tools/ipc_tools.cpp
    ${PROJECT_SOURCE_DIR}/ipc_tools/message.cpp
    ${PROJECT_SOURCE_DIR}/ipc_tools/message_type.cpp)
  target_include_directories(fuzz_ipc_frames PRIVATE ${PROJECT_SOURCE_DIR} ${CPPZMQ_INCLUDE_DIR})
  target_link_libraries(fuzz_ipc_frames PRIVATE tavik_ipc_schema tavik_common PkgConfig::ZMQ)
  target_compile_options(fuzz_ipc_frames PRIVATE -fsanitize=fuzzer ${tavik_fuzz_sanitizers})
  target_link_options(fuzz_ipc_frames PRIVATE -fsanitize=fuzzer ${tavik_fuzz_sanitizers})
  tavik_set_warnings(fuzz_ipc_frames)
endif()
