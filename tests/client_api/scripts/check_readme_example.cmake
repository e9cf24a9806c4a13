# Fails unless README holds, each as a fenced block, the whole of CONSUMER/example.cpp and the
# lines of CONSUMER/CMakeLists.txt before its comment "# The lines above".
# Run as: cmake -DREADME=... -DCONSUMER=... -P check_readme_example.cmake
file(READ ${README} readme)
file(READ ${CONSUMER}/example.cpp code)
file(READ ${CONSUMER}/CMakeLists.txt lists)
string(FIND "${lists}" "# The lines above" end)
if(end EQUAL -1)
  message(FATAL_ERROR "${CONSUMER}/CMakeLists.txt does not mark the end of the README's lines")
endif()
string(SUBSTRING "${lists}" 0 ${end} lines)

string(FIND "${readme}" "```cpp\n${code}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README does not show ${CONSUMER}/example.cpp as it is")
endif()
string(FIND "${readme}" "```cmake\n${lines}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README does not show the first lines of ${CONSUMER}/CMakeLists.txt as they are")
endif()
message("README shows the tested example")
