#pragma once
// Test helper: runs a program in a given working folder and collects its standard output,
// standard error and exit status.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace test_support {

struct ProcessResult {
    int exit_status = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(const boost::filesystem::path& file) {
    std::ifstream in(file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Runs `program` with `args` in `working_folder`; its streams are captured through files in
/// `capture_folder`, which must differ from the working folder.
inline ProcessResult run_program(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const boost::filesystem::path& working_folder,
                                 const boost::filesystem::path& capture_folder) {
    const auto out_path = (capture_folder / "stdout.txt").string();
    const auto err_path = (capture_folder / "stderr.txt").string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(working_folder.c_str()) != 0) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProcessResult result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    result.out = read_all(out_path);
    result.err = read_all(err_path);
    return result;
}

}  // namespace test_support
