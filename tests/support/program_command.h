#pragma once
// The command line that starts one of this build's own programs from a test. A cross build's
// programs run under an emulator: ctest puts it in front of each test program, and a test that
// starts another of them must put it in front too, since the kernel is not told about the
// emulator (TAVIK_TEST_EMULATOR, set by cmake/TavikTesting.cmake, is its command line).
//
// Thread-safety: a pure function.

#include <sstream>
#include <string>
#include <vector>

namespace tavik::test {

/// `program` followed by `args`, behind the build's emulator when there is one.
inline std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command;
#ifdef TAVIK_TEST_EMULATOR
    std::istringstream words(TAVIK_TEST_EMULATOR);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
#endif
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}  // namespace tavik::test
