#pragma once
// Runs a program as a child process: optionally in a given working folder, with its standard
// output and standard error collected, with its standard output on a pipe read line by line,
// and with an environment of the test's choosing. Every wait is bounded.
//
// Thread-safety: a ChildProcess is used by one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "tests/support/wait.h"

namespace tavik::test {

/// How a child is started; each part left empty keeps the caller's own.
struct ProcessOptions {
    /// Folder the child starts in.
    boost::filesystem::path working_folder;
    /// Folder receiving the child's streams as the files "stdout.txt" and "stderr.txt"; must
    /// differ from the working folder. Left empty, the child writes to the test's own streams.
    boost::filesystem::path capture_folder;
    /// The child's whole environment, as "NAME=value" entries.
    std::optional<std::vector<std::string>> environment;
    /// Standard output on a pipe, read with ChildProcess::read_line (instead of a capture file).
    bool pipe_output = false;
    /// The program is one of the machine's own tools, not one of this build's programs, so it is
    /// never put behind the build's emulator.
    bool host_program = false;
};

/// The caller's environment with each named variable removed, then set again where a value is
/// given.
std::vector<std::string> environment_with(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

/// The whole content of `file`; empty when it cannot be read.
std::string read_all(const boost::filesystem::path& file);

/// One running child, in a process group of its own. Once wait_exit sees the child's end, what is
/// left in the group (what the child forked and left running) is killed, so that a test leaves no
/// process behind; the destructor kills a child that has not been waited for, with its group, and
/// reaps it.
class ChildProcess {
public:
    /// Status of a child that did not end within a wait (it is then killed).
    static constexpr int TIMED_OUT = -1;

    /// Starts `program` with `args`. A child whose set-up fails exits with 126, one that
    /// cannot be started with 127.
    /// @throws std::runtime_error when no process or pipe can be made.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next line of the piped standard output, without its end; what was read so far at
    /// the output's end or when `wait` passes. REQUIRES: started with pipe_output.
    std::string read_line(std::chrono::milliseconds wait = generous_wait());

    /// Sends signal `number` to a child still running.
    void signal(int number);

    /// Waits up to `wait` for the child to end: its exit status, 128 + the signal's number when
    /// a signal ended it, or TIMED_OUT (the child is then killed). Either way what is left in
    /// its group is killed, and the child is reaped.
    int wait_exit(std::chrono::milliseconds wait = generous_wait());

private:
    /// Kills what is left in the child's group and reaps the child: its status, as wait_exit
    /// gives it for a child that ended.
    int end_group();

    pid_t m_pid = -1;
    int m_output = -1;
};

struct ProcessResult {
    /// As ChildProcess::wait_exit returns it.
    int exit_status = ChildProcess::TIMED_OUT;
    /// The captured streams; empty without a capture folder.
    std::string out;
    std::string err;
};

/// Runs `program` with `args` as `options` say and waits up to `wait` for it.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options, std::chrono::milliseconds wait = generous_wait());

/// Runs `program` with `args` in `working_folder`; its streams are captured through files in
/// `capture_folder`, which must differ from the working folder.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const boost::filesystem::path& working_folder,
                          const boost::filesystem::path& capture_folder);

}  // namespace tavik::test
