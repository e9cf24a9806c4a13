#pragma once
// Test helper: runs a program as a child process and waits for it. Optionally in a given
// working folder, with its standard output and standard error collected, and with an
// environment of the test's choosing.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "tests/support/program_command.h"

extern char** environ;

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

/// How a child is started; each part left empty keeps the caller's own.
struct RunOptions {
    /// Folder the child starts in.
    boost::filesystem::path working_folder;
    /// Folder receiving the child's streams as files, read back into the result; must differ
    /// from the working folder. Left empty, the child writes to the test's own streams.
    boost::filesystem::path capture_folder;
    /// The child's whole environment, as "NAME=value" entries.
    std::optional<std::vector<std::string>> environment;
};

/// The caller's environment with each named variable removed, then set again where a value is
/// given.
inline std::vector<std::string> environment_with(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        bool changed = false;
        for (const auto& change : changes) {
            changed = changed || variable.rfind(change.first + "=", 0) == 0;
        }
        if (!changed) {
            variables.push_back(variable);
        }
    }
    for (const auto& change : changes) {
        if (change.second) {
            variables.push_back(change.first + "=" + *change.second);
        }
    }
    return variables;
}

namespace detail {

/// A null-terminated array of pointers into `words`, which must outlive it.
inline std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace detail

/// Runs `program` (one of this build's programs) with `args` as `options` say and waits for it. The exit status is -1 when
/// the child did not exit normally; 126 when its set-up failed and 127 when it could not be
/// started.
inline ProcessResult run_program(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const RunOptions& options) {
    const bool capture = !options.capture_folder.empty();
    const auto out_path = (options.capture_folder / "stdout.txt").string();
    const auto err_path = (options.capture_folder / "stderr.txt").string();
    std::vector<std::string> argv_text = program_command(program, args);
    const std::vector<char*> argv = detail::pointers_to(argv_text);
    std::vector<std::string> environment_text = options.environment.value_or(std::vector<std::string>());
    const std::vector<char*> envp = detail::pointers_to(environment_text);

    // Only async-signal-safe calls between fork and exec: everything is prepared above.
    const pid_t child = fork();
    if (child == 0) {
        if (capture) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
                _exit(126);
            }
        }
        if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) {
            _exit(126);
        }
        if (options.environment) {
            execve(argv[0], argv.data(), envp.data());
        } else {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    ProcessResult result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    if (capture) {
        result.out = read_all(out_path);
        result.err = read_all(err_path);
    }
    return result;
}

/// Runs `program` with `args` in `working_folder`; its streams are captured through files in
/// `capture_folder`, which must differ from the working folder.
inline ProcessResult run_program(const std::string& program,
                                 const std::vector<std::string>& args,
                                 const boost::filesystem::path& working_folder,
                                 const boost::filesystem::path& capture_folder) {
    return run_program(program, args, RunOptions{working_folder, capture_folder, std::nullopt});
}

}  // namespace test_support
