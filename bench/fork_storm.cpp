// Fork storm: threads of a large process fork back to back while another thread logs. Shows
// what the fork gate costs on both sides: how long each fork() takes, how many children lose
// their logging (a child forked while a record could not be waited for drops its own records),
// and how long the parent's records wait meanwhile, beside a plain write(2) loop that shares no
// lock with the forks (it still meets the kernel's copying of the page tables).
//
// The process first touches every page of --memory-mb MiB (huge pages refused), so that each
// fork copies real page tables, as in a process of that size. Each child sends its standard
// error to one result file, logs one warning naming itself through the library and ends; a
// child whose warning is missing from the file lost its logging. A child that does not end
// within --child-wait seconds is killed and counted. The parent's own standard error goes to
// /dev/null.
//
// Usage: bench_fork_storm [--forkers N] [--memory-mb M] [--seconds S] [--child-wait S]
//                         [--result-dir DIR]
// (defaults: 2 forkers, 1024 MiB, 10 s, 5 s, /tmp)
// Prints one block of figures and exits 0; 2 on bad options or a failed set-up.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/logging/logger_options.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Each child's warning carries this and "<forker>.<fork>;" after it.
constexpr const char* CHILD_MARKER = "fork-storm-child ";

struct Options {
    unsigned forkers = 2;
    unsigned long memory_mb = 1024;
    double seconds = 10;
    double child_wait = 5;
    std::string result_dir = "/tmp";
};

// Every option takes a value; none may be negative, and there is at least one forker.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 == argc) {
            return std::nullopt;
        }
        const char* value = argv[i + 1];
        char* end = nullptr;
        errno = 0;
        if (name == "--forkers") {
            options.forkers = static_cast<unsigned>(std::strtoul(value, &end, 10));
        } else if (name == "--memory-mb") {
            options.memory_mb = std::strtoul(value, &end, 10);
        } else if (name == "--seconds") {
            options.seconds = std::strtod(value, &end);
        } else if (name == "--child-wait") {
            options.child_wait = std::strtod(value, &end);
        } else if (name == "--result-dir") {
            options.result_dir = value;
            continue;
        } else {
            return std::nullopt;
        }
        if (errno != 0 || end == value || *end != '\0' || value[0] == '-') {
            return std::nullopt;
        }
    }
    if (options.forkers == 0 || options.seconds <= 0 || options.child_wait <= 0) {
        return std::nullopt;
    }
    return options;
}

// Longest, mean and how many reached each bound, of one kind of wait. Each thread adds to its
// own, on a cache line of its own: the loops add millions a second.
class alignas(64) Waits {
public:
    static constexpr std::array<milliseconds, 4> BOUNDS{milliseconds(10), milliseconds(100),
                                                        milliseconds(1000), milliseconds(2000)};

    void add(nanoseconds wait) {
        ++m_count;
        m_total += wait;
        m_longest = std::max(m_longest, wait);
        for (std::size_t i = 0; i < BOUNDS.size(); ++i) {
            m_reached[i] += wait >= BOUNDS[i] ? 1 : 0;
        }
    }

    void merge(const Waits& other) {
        m_count += other.m_count;
        m_total += other.m_total;
        m_longest = std::max(m_longest, other.m_longest);
        for (std::size_t i = 0; i < BOUNDS.size(); ++i) {
            m_reached[i] += other.m_reached[i];
        }
    }

    std::uint64_t count() const { return m_count; }
    double longest_ms() const { return to_ms(m_longest); }
    double mean_ms() const { return m_count == 0 ? 0 : to_ms(m_total) / static_cast<double>(m_count); }
    // "a / b / c / d", one figure for each of BOUNDS.
    std::string reached() const {
        std::ostringstream text;
        for (std::size_t i = 0; i < BOUNDS.size(); ++i) {
            text << (i == 0 ? "" : " / ") << m_reached[i];
        }
        return text.str();
    }

private:
    static double to_ms(nanoseconds wait) { return std::chrono::duration<double, std::milli>(wait).count(); }

    std::uint64_t m_count = 0;
    nanoseconds m_total{0};
    nanoseconds m_longest{0};
    std::array<std::uint64_t, BOUNDS.size()> m_reached{};
};

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Memory every fork copies the page tables of: touched page by page, in small pages (a huge
// page is one entry to copy, not 512).
class Ballast {
public:
    explicit Ballast(unsigned long megabytes) : m_size(megabytes << 20) {
        if (m_size == 0) {
            return;
        }
        void* at = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            throw std::runtime_error("cannot map " + std::to_string(megabytes) + " MiB");
        }
        m_at = static_cast<char*>(at);
        madvise(m_at, m_size, MADV_NOHUGEPAGE);
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (std::size_t offset = 0; offset < m_size; offset += page) {
            m_at[offset] = 1;
        }
    }
    ~Ballast() {
        if (m_at != nullptr) {
            munmap(m_at, m_size);
        }
    }
    Ballast(const Ballast&) = delete;
    Ballast& operator=(const Ballast&) = delete;

private:
    std::size_t m_size;
    char* m_at = nullptr;
};

// The file the children's standard error goes to; removed when this goes. Open for appending:
// each write of every child lands whole at the end.
class ResultFile {
public:
    explicit ResultFile(const std::string& folder) {
        std::string name = folder + "/fork_storm.XXXXXX";
        const int fd = mkostemp(name.data(), O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot make a result file in " + folder + ": " + std::strerror(errno));
        }
        m_path = name;
        m_fd = fd;
    }
    ~ResultFile() {
        close(m_fd);
        unlink(m_path.c_str());
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    int fd() const { return m_fd; }
    std::string contents() const {
        std::ifstream file(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// What one forking thread saw.
struct ForkerTally {
    Waits forks;
    unsigned long made = 0;      // children made; also the next child's number
    unsigned long failed = 0;    // fork() returned -1
    unsigned long hung = 0;      // did not end within the bound, killed
    unsigned long bad_exit = 0;  // ended otherwise than by _exit(0)
};

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) { g_interrupted.store(true); }

[[noreturn]] void be_child(int result_fd, unsigned forker, unsigned long number) {
    // The forking thread waits for this child, so it is there unless the benchmark was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (dup2(result_fd, STDERR_FILENO) < 0) {
        _exit(3);
    }
    TAVIK_LOG_WARNING << CHILD_MARKER << forker << '.' << number << ';';
    _exit(0);
}

// The child's wait status once it ended within `bound`; nullopt when it had to be killed.
std::optional<int> await_child(pid_t pid, nanoseconds bound) {
    const auto deadline = Clock::now() + bound;
    bool ended = false;
    // Through syscall(): this C library's header declares pidfd_open() without C linkage.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        const Fd owned(pidfd);
        pollfd readable{pidfd, POLLIN, 0};
        for (auto left = deadline - Clock::now(); !ended && left > nanoseconds(0); left = deadline - Clock::now()) {
            const auto left_ms = std::chrono::ceil<milliseconds>(left).count();
            ended = poll(&readable, 1, static_cast<int>(left_ms)) > 0;
        }
    } else {
        // No process descriptors on this kernel: look every millisecond.
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                return status;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended ? std::optional<int>(status) : std::nullopt;
}

void fork_back_to_back(const std::atomic<bool>& stop, unsigned forker, int result_fd, nanoseconds child_wait,
                       ForkerTally& tally) {
    while (!stop.load(std::memory_order_relaxed)) {
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            be_child(result_fd, forker, tally.made);
        }
        tally.forks.add(Clock::now() - start);
        if (pid < 0) {
            ++tally.failed;
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        ++tally.made;
        const std::optional<int> status = await_child(pid, child_wait);
        if (!status) {
            ++tally.hung;
        } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            ++tally.bad_exit;
        }
    }
}

void log_back_to_back(const std::atomic<bool>& stop, Waits& waits) {
    for (unsigned long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const auto start = Clock::now();
        TAVIK_LOG_WARNING << "fork storm: parent record " << n;
        waits.add(Clock::now() - start);
    }
}

// The line is made and written inside the timing: the first write to a page after a fork
// waits for the kernel's copying like any other thread of the parent.
void write_back_to_back(const std::atomic<bool>& stop, int fd, Waits& waits) {
    for (unsigned long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        const auto start = Clock::now();
        char line[64];
        const int length = std::snprintf(line, sizeof line, "fork storm: plain line %lu\n", n);
        if (write(fd, line, static_cast<std::size_t>(length)) != length) {
            break;
        }
        waits.add(Clock::now() - start);
    }
}

// How many of the children made have no record of their own in `text`.
unsigned long children_without_record(const std::string& text, const std::vector<ForkerTally>& tallies) {
    std::vector<std::vector<bool>> seen(tallies.size());
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        seen[i].resize(tallies[i].made);
    }
    const std::size_t marker_length = std::strlen(CHILD_MARKER);
    for (auto at = text.find(CHILD_MARKER); at != std::string::npos; at = text.find(CHILD_MARKER, at + 1)) {
        unsigned forker = 0;
        unsigned long number = 0;
        char end = 0;
        if (std::sscanf(text.c_str() + at + marker_length, "%u.%lu%c", &forker, &number, &end) == 3 && end == ';' &&
            forker < seen.size() && number < seen[forker].size()) {
            seen[forker][number] = true;
        }
    }
    unsigned long missing = 0;
    for (const auto& forker : seen) {
        for (const bool found : forker) {
            missing += found ? 0 : 1;
        }
    }
    return missing;
}

void print_row(const std::string& label, const std::string& value) {
    std::cout << "  " << std::left << std::setw(44) << label << value << '\n';
}

std::string ms(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << value << " ms";
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: " << argv[0]
                  << " [--forkers N] [--memory-mb M] [--seconds S] [--child-wait S] [--result-dir DIR]\n";
        return 2;
    }
    try {
        const Ballast ballast(options->memory_mb);
        const ResultFile results(options->result_dir);
        const Fd null_device(open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (null_device.get() < 0 || dup2(null_device.get(), STDERR_FILENO) < 0) {
            throw std::runtime_error("cannot send standard error to /dev/null");
        }
        common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
        // The logging set-up made on first use is not part of any record's wait.
        TAVIK_LOG_WARNING << "fork storm: starts";

        struct sigaction interrupt {};
        interrupt.sa_handler = on_interrupt;
        sigaction(SIGINT, &interrupt, nullptr);
        sigaction(SIGTERM, &interrupt, nullptr);

        const auto child_wait = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(options->child_wait));
        std::atomic<bool> stop{false};
        std::vector<ForkerTally> tallies(options->forkers);
        Waits records;
        Waits lines;
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        threads.emplace_back(log_back_to_back, std::cref(stop), std::ref(records));
        threads.emplace_back(write_back_to_back, std::cref(stop), null_device.get(), std::ref(lines));
        for (unsigned i = 0; i < options->forkers; ++i) {
            threads.emplace_back(fork_back_to_back, std::cref(stop), i, results.fd(), child_wait, std::ref(tallies[i]));
        }
        const auto deadline = start + std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(options->seconds));
        while (Clock::now() < deadline && !g_interrupted.load()) {
            std::this_thread::sleep_for(std::min<nanoseconds>(deadline - Clock::now(), milliseconds(50)));
        }
        stop.store(true);
        for (auto& thread : threads) {
            thread.join();
        }
        const double ran = std::chrono::duration<double>(Clock::now() - start).count();

        ForkerTally all;
        for (const auto& tally : tallies) {
            all.forks.merge(tally.forks);
            all.made += tally.made;
            all.failed += tally.failed;
            all.hung += tally.hung;
            all.bad_exit += tally.bad_exit;
        }
        const unsigned long missing = children_without_record(results.contents(), tallies);

        std::ostringstream seconds;
        seconds << options->seconds << " (ran " << std::fixed << std::setprecision(2) << ran << ")";
        std::cout << "fork storm\n";
        print_row("forkers", std::to_string(options->forkers));
        print_row("memory", std::to_string(options->memory_mb) + " MiB");
        print_row("seconds", seconds.str());
        print_row("forks made", std::to_string(all.made));
        print_row("forks failed", std::to_string(all.failed));
        print_row("children that lost their logging", std::to_string(missing));
        print_row("children hung (killed)", std::to_string(all.hung));
        print_row("children ending otherwise than _exit(0)", std::to_string(all.bad_exit));
        print_row("slowest fork", ms(all.forks.longest_ms()));
        print_row("mean fork", ms(all.forks.mean_ms()));
        print_row("forks >= 10 ms / 100 ms / 1 s / 2 s", all.forks.reached());
        print_row("warnings logged", std::to_string(records.count()));
        print_row("longest wait of a log record", ms(records.longest_ms()));
        print_row("mean log record", ms(records.mean_ms()));
        print_row("log records >= 10 ms / 100 ms / 1 s / 2 s", records.reached());
        print_row("plain lines written", std::to_string(lines.count()));
        print_row("longest wait of a plain line", ms(lines.longest_ms()));
        print_row("plain lines >= 10 ms / 100 ms / 1 s / 2 s", lines.reached());
        std::cout << std::flush;
    } catch (const std::exception& error) {
        std::cout << "fork storm: " << error.what() << '\n';
        return 2;
    }
    return 0;
}
