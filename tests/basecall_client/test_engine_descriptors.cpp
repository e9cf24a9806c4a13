// The engine's file descriptors while it reconnects to a peer that never answers, with polls
// that wait for nothing: attempts follow one another without a pause and each makes a new
// socket while the old ones are still being closed, yet the client must hold only a few
// descriptors at a time and leave the rest of the host program's to it.

#include "basecall_client/basecall_client.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/basecall_client/engine_client_fixture.h"
#include "tests/support/log_record_capture.h"

namespace {

using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using engine_test::Engine;
using engine_test::EngineSettings;
using engine_test::silence;
using engine_test::StandinFixture;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tavik::test::scaled;

using Clock = std::chrono::steady_clock;

/// Long enough for thousands of attempts, short enough for the suite.
constexpr seconds WINDOW{2};
/// Descriptors the reconnecting client (and the stand-in's side of its connections, in this same
/// process) may hold beyond those open before the connect. The broker's context allows a few
/// sockets of two descriptors each; a thousand-socket context goes far beyond this.
constexpr std::size_t PEAK_BOUND = 64;
/// The soft descriptor limit a user reported the fault with.
constexpr rlim_t USER_LIMIT = 1024;
/// How often the watching threads look.
constexpr auto SAMPLE_PAUSE = milliseconds(1);
/// Fewest looks over the window for a check to count: an unbounded client holds its many
/// descriptors for the whole window, so a few looks see them, even on a machine so loaded (or
/// instrumented) that a look takes tens of milliseconds.
constexpr std::size_t MIN_LOOKS = 10;

long long ms(Clock::duration duration) { return std::chrono::duration_cast<milliseconds>(duration).count(); }

/// Open descriptors of this process (the one reading the list included).
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

/// Runs `look` on a thread of its own every SAMPLE_PAUSE until destroyed.
class EveryPause {
public:
    explicit EveryPause(std::function<void()> look) : m_look(std::move(look)), m_thread([this] { run(); }) {}
    ~EveryPause() {
        m_stop = true;
        m_thread.join();
    }
    EveryPause(const EveryPause&) = delete;
    EveryPause& operator=(const EveryPause&) = delete;

private:
    void run() {
        while (!m_stop) {
            m_look();
            std::this_thread::sleep_for(SAMPLE_PAUSE);
        }
    }

    std::function<void()> m_look;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last: starts once the rest is in place
};

/// Counts the process's open descriptors every SAMPLE_PAUSE until destroyed, keeping the highest
/// count seen.
class DescriptorSampler {
public:
    std::size_t peak() const { return m_peak; }
    std::size_t samples() const { return m_samples; }

private:
    void look() {
        const std::size_t count = open_descriptors();
        if (count > m_peak) {
            m_peak = count;
        }
        ++m_samples;
    }

    std::atomic<std::size_t> m_peak{0};
    std::atomic<std::size_t> m_samples{0};
    EveryPause m_looks{[this] { look(); }};  // last: joined before the counts go
};

/// Another part of the host program: opens and closes /dev/null every SAMPLE_PAUSE until
/// destroyed, counting the opens that failed.
class DescriptorUser {
public:
    std::size_t tries() const { return m_tries; }
    std::size_t failures() const { return m_failures; }

private:
    void look() {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++m_failures;
        } else {
            ::close(fd);
        }
        ++m_tries;
    }

    std::atomic<std::size_t> m_tries{0};
    std::atomic<std::size_t> m_failures{0};
    EveryPause m_looks{[this] { look(); }};  // last: joined before the counts go
};

/// Lowers the process's soft descriptor limit for its lifetime.
class SoftDescriptorLimit {
public:
    explicit SoftDescriptorLimit(rlim_t soft) {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0) {
            return;
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_applied = soft <= m_saved.rlim_max && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftDescriptorLimit() {
        if (m_applied) {
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        }
    }
    SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
    SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;

    bool applied() const { return m_applied; }

private:
    rlimit m_saved{};
    bool m_applied = false;
};

/// An engine with polls of 0 ms, ready to connect to a stand-in that answers nothing.
class SilentPeerAtZeroPolls : public testing::Test {
protected:
    SilentPeerAtZeroPolls() : m_engine(settings()) { silence(m_server); }

    static EngineSettings settings() {
        EngineSettings settings;
        settings.reconnect_timeout = WINDOW;
        settings.poll_timeout_ms = 0;
        return settings;
    }

    /// Connects; the attempts fail until the window has passed, which ends the connect timed out.
    void connect_until_the_window_ends() {
        const auto start = Clock::now();
        m_engine.connect(m_server.address());
        const auto connect_time = ms(Clock::now() - start);
        EXPECT_GE(connect_time, ms(WINDOW));
        EXPECT_LE(connect_time, ms(WINDOW) + scaled(seconds(1)).count());
        EXPECT_EQ(m_engine.status(), ClientStatus::error);
        EXPECT_EQ(m_engine.client->get_connection_state().get_error_state().code, ConnectionError::timed_out)
            << m_engine.client->get_connection_state().get_error_state().message;
    }

    void TearDown() override { m_engine.client->disconnect(); }

    StandinFixture m_server;
    Engine m_engine;
    // Thousands of attempts log a line each: keep them off the console.
    tavik::test::ScopedRecordCapture m_log;
};

TEST_F(SilentPeerAtZeroPolls, HoldsFewDescriptorsAtATime) {
    const std::size_t baseline = open_descriptors();
    std::size_t peak = 0;
    std::size_t samples = 0;
    {
        DescriptorSampler sampler;
        connect_until_the_window_ends();
        peak = sampler.peak();
        samples = sampler.samples();
    }
    EXPECT_GE(samples, MIN_LOOKS);
    EXPECT_LT(peak, baseline + PEAK_BOUND) << "baseline " << baseline << ", peak " << peak;
}

TEST_F(SilentPeerAtZeroPolls, LeavesTheHostProgramItsDescriptorsUnderALowLimit) {
    const std::size_t baseline = open_descriptors();
    ASSERT_LT(baseline + 2 * PEAK_BOUND, USER_LIMIT);
    const SoftDescriptorLimit limit(USER_LIMIT);
    if (!limit.applied()) {
        GTEST_SKIP() << "the soft descriptor limit cannot be set to " << USER_LIMIT;
    }
    std::size_t tries = 0;
    std::size_t failures = 0;
    {
        DescriptorUser user;
        connect_until_the_window_ends();
        tries = user.tries();
        failures = user.failures();
    }
    EXPECT_GE(tries, MIN_LOOKS);
    EXPECT_EQ(failures, 0U) << "of " << tries << " opens";
}

}  // namespace
