/*
 * Starts a program as a forked child in a process group of its own, in a chosen folder and
 * environment. Standard output can go to a pipe, and standard output and error can go to capture
 * files. The constructor builds argv, envp and the pipe before fork. wait_exit polls without
 * reaping the child, then end_group kills the whole group and reaps the child. run_program wraps
 * one ChildProcess and reads the capture files only after its destructor has reaped the child.
 */
#include "tests/support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/program_command.h"

extern char** environ;

namespace tavik::test {

namespace {

// The names of the capture files inside capture_folder; run_program reads them back under the same
// names.
constexpr char OUT_FILE[] = "stdout.txt";
constexpr char ERR_FILE[] = "stderr.txt";
// Exit statuses the child takes when set-up before exec fails (126) or when exec returns (127).
constexpr int SETUP_FAILED = 126;
constexpr int START_FAILED = 127;

/// A null-terminated array of pointers into `words`, which must outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    // The closing nullptr is the terminator that execv and execve need; the pointers stay valid
    // only while `words` is not resized or destroyed.
    pointers.push_back(nullptr);
    return pointers;
}

// Maps a waitpid status to the header's convention: exit(3) gives 3, and death by SIGKILL (9)
// gives 128 + 9 = 137.
int status_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Whether `child` has ended, leaving it unreaped.
bool has_ended(pid_t child) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid, and its group's number, stay reserved until
    // end_group. With WNOHANG, waitid returns 0 for a running child too and leaves the zeroed
    // si_pid at 0, which is why si_pid is compared.
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

}  // namespace

std::vector<std::string> environment_with(
        const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        bool changed = false;
        for (const auto& change : changes) {
            // An rfind at position 0 is a prefix test on "NAME=", so a change to PATH does not
            // drop PATHEXT.
            changed = changed || variable.rfind(change.first + "=", 0) == 0;
        }
        if (!changed) {
            variables.push_back(variable);
        }
    }
    // Changes are appended after the kept variables; an entry with no value only removes the
    // variable.
    for (const auto& change : changes) {
        if (change.second) {
            variables.push_back(change.first + "=" + *change.second);
        }
    }
    return variables;
}

std::string read_all(const boost::filesystem::path& file) {
    // A file that cannot be opened leaves the stream failed, the two iterators compare equal, and
    // the result is empty.
    std::ifstream in(file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ProcessOptions& options) {
    const bool capture = !options.capture_folder.empty();
    const std::string out_path = (options.capture_folder / OUT_FILE).string();
    const std::string err_path = (options.capture_folder / ERR_FILE).string();
    // Host programs run directly as {program, args...}. Others go through program_command, which
    // may put emulator words first. execv searches no PATH, so argv[0] must be a path.
    std::vector<std::string> argv_text = options.host_program ? std::vector<std::string>{program}
                                                              : program_command(program, args);
    if (options.host_program) {
        argv_text.insert(argv_text.end(), args.begin(), args.end());
    }
    const std::vector<char*> argv = pointers_to(argv_text);
    // Without options.environment this empty envp goes unused and execv passes on the caller's
    // environ.
    std::vector<std::string> environment_text = options.environment.value_or(std::vector<std::string>());
    const std::vector<char*> envp = pointers_to(environment_text);
    int pipe_ends[2] = {-1, -1};
    // O_CLOEXEC keeps the raw pipe ends out of the exec'd program. dup2 gives the child's standard
    // output a copy without that flag, so the output survives exec.
    if (options.pipe_output && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for the child's output");
    }

    // Only async-signal-safe calls between fork and exec: everything is prepared above.
    m_pid = fork();
    if (m_pid == 0) {
        // A group of its own: killing the child kills what it forked and left behind too.
        setpgid(0, 0);
        if (options.pipe_output && dup2(pipe_ends[1], STDOUT_FILENO) < 0) {
            _exit(SETUP_FAILED);
        }
        if (capture) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // When piping, stdout.txt is still created and truncated but stays empty, because only
            // standard error is sent to its file.
            if (out < 0 || err < 0 || (!options.pipe_output && dup2(out, STDOUT_FILENO) < 0) ||
                dup2(err, STDERR_FILENO) < 0) {
                _exit(SETUP_FAILED);
            }
        }
        // The chdir comes after the capture files are opened, so relative capture paths resolve
        // against the parent's folder, not working_folder.
        if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) {
            _exit(SETUP_FAILED);
        }
        if (options.environment) {
            execve(argv[0], argv.data(), envp.data());
        } else {
            execv(argv[0], argv.data());
        }
        _exit(START_FAILED);
    }
    if (m_pid > 0) {
        // Here too, so that the group exists when the constructor returns: a child destroyed at
        // once, before its own call, would otherwise be out of the kill's reach.
        setpgid(m_pid, m_pid);
    }
    // The parent closes its write end so that read sees end of file once every holder of the
    // child's copy has ended.
    if (options.pipe_output) {
        close(pipe_ends[1]);
        m_output = pipe_ends[0];
    }
    // Fork failure: the read end is already in m_output and must be closed here, because no
    // destructor runs when a constructor throws.
    if (m_pid < 0) {
        if (m_output >= 0) {
            close(m_output);
        }
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess() {
    // m_pid is -1 once wait_exit has reaped the child, so end_group runs only for a child that was
    // not waited for.
    if (m_pid > 0) {
        end_group();
    }
    if (m_output >= 0) {
        close(m_output);
    }
}

// Reads one byte per call so that nothing past the newline is consumed before the next call. Each
// poll lasts at most 100 ms, so the deadline is rechecked. End of file or a read error returns the
// partial line.
std::string ChildProcess::read_line(std::chrono::milliseconds wait) {
    const auto give_up = deadline_after(wait);
    std::string line;
    while (m_output >= 0 && Clock::now() < give_up) {
        pollfd item{m_output, POLLIN, 0};
        if (poll(&item, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (read(m_output, &c, 1) != 1 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return line;
}

void ChildProcess::signal(int number) {
    // Only the child itself is signalled, not its group.
    if (m_pid > 0) {
        kill(m_pid, number);
    }
}

int ChildProcess::wait_exit(std::chrono::milliseconds wait) {
    // A child that is already reaped or was never started reports TIMED_OUT.
    if (m_pid <= 0) {
        return TIMED_OUT;
    }
    const auto give_up = deadline_after(wait);
    // The check before the loop lets a zero wait still see a child that has already ended.
    bool ended = has_ended(m_pid);
    while (!ended && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ended = has_ended(m_pid);
    }
    // Runs after a timeout too: the child is in its own group, so the SIGKILL ends it and waitpid
    // cannot block for long. Its status is then dropped for TIMED_OUT.
    const int status = end_group();
    return ended ? status : TIMED_OUT;
}

int ChildProcess::end_group() {
    // The child, unreaped, still holds its pid and so its group's number: the signal cannot
    // reach a group that reused it.
    kill(-m_pid, SIGKILL);
    int status = 0;
    // Only EINTR is retried.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return status_of(status);
}

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options, std::chrono::milliseconds wait) {
    ProcessResult result;
    {
        // The inner scope destroys the child before the files are read, so the child and its group
        // are gone and their writes are complete.
        ChildProcess child(program, args, options);
        result.exit_status = child.wait_exit(wait);
    }
    if (!options.capture_folder.empty()) {
        result.out = read_all(options.capture_folder / OUT_FILE);
        result.err = read_all(options.capture_folder / ERR_FILE);
    }
    return result;
}

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const boost::filesystem::path& working_folder,
                          const boost::filesystem::path& capture_folder) {
    // The rest keeps its defaults: inherited environment, no pipe, the program behind
    // program_command, and generous_wait.
    ProcessOptions options;
    options.working_folder = working_folder;
    options.capture_folder = capture_folder;
    return run_program(program, args, options);
}

}  // namespace tavik::test
