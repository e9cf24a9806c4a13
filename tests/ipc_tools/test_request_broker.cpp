// The request broker against a small ROUTER peer, over TCP on 127.0.0.1 and over an IPC path.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <flatbuffers/flatbuffers.h>
#include <zmq.hpp>

#include "common/logging/logger_options.h"
#include "ipc_tools/exceptions.h"
#include "ipc_tools/message.h"
#include "ipc_tools/request_broker.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "tests/support/router_peer.h"
#include "tests/support/death_test_style.h"
#include "tests/support/wait.h"

namespace {

using ipc_tools::Message;
using ipc_tools::MessageType;
using ipc_tools::RequestBroker;
using tavik::test::RouterPeer;
using tavik::test::Transport;

// A reply arriving quickly never waits long; a generous poll time-out keeps loaded machines
// from failing the exchanges that should succeed.
constexpr uint32_t PATIENT_TIMEOUT_MS = 10000;
// Exchanges that must time out use a short poll, so the suite stays fast.
constexpr uint32_t SHORT_TIMEOUT_MS = 25;
// How long a test lets an exchange run before it takes it as hanging: far beyond any exchange
// that ends by its own time-outs, even on a slow, loaded machine.
constexpr auto WATCHDOG = std::chrono::seconds(20);
// The heartbeat's quiet period, shortened so the test need not wait a whole second.
constexpr auto SHORT_QUIET_PERIOD = std::chrono::milliseconds(100);

std::string bytes_of(Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return frame.to_string();
}

std::string simple_bytes(MessageType type, const std::string& text = std::string()) {
    return bytes_of(Message(type, std::string(), 0, text));
}

Message request_of(MessageType type, const std::string& connection_id = "c-1") {
    return Message(type, connection_id, 0, std::string());
}

/// Kind of a request frame as the peer received it.
MessageType kind_of(const std::string& bytes) {
    return Message(zmq::message_t(bytes.data(), bytes.size())).get_type();
}

RouterPeer::Handler answer_with(std::vector<std::string> frames) {
    return [frames](const std::string&) { return frames; };
}

RouterPeer::Handler never_answer() {
    return [](const std::string&) { return std::vector<std::string>{}; };
}

class RequestBrokerTest : public ::testing::TestWithParam<Transport> {
protected:
    void start_peer(RouterPeer::Handler handler, uint32_t timeout_ms = PATIENT_TIMEOUT_MS) {
        m_peer = std::make_unique<RouterPeer>(GetParam(), std::move(handler));
        m_broker.prepare_connection(m_peer->address(), timeout_ms);
    }

    /// Sends a request of `type` and returns the error text of the exception E it raises.
    template <typename E>
    std::string failure_of(MessageType type) {
        Message request = request_of(type);
        Message reply;
        try {
            m_broker.send_request(request, reply);
        } catch (const E& error) {
            EXPECT_TRUE(request.empty());
            return error.what();
        }
        ADD_FAILURE() << "no exception of the expected type";
        return {};
    }

    RequestBroker m_broker;
    std::unique_ptr<RouterPeer> m_peer;
};

TEST_P(RequestBrokerTest, ReturnsTheReplyAndConsumesTheRequest) {
    start_peer(answer_with({simple_bytes(ipc_tools::DISCONNECTED)}));
    Message request = request_of(ipc_tools::DISCONNECT);
    Message reply;
    m_broker.send_request(request, reply);
    EXPECT_TRUE(request.empty());
    EXPECT_EQ(reply.get_type(), ipc_tools::DISCONNECTED);
    const auto requests = m_peer->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(kind_of(requests[0]), ipc_tools::DISCONNECT);
}

TEST_P(RequestBrokerTest, RunsManyExchangesOnOneSocket) {
    start_peer([](const std::string& request) {
        // Echo the request's value back as a RESPONSE text, so replies cannot be mixed up.
        const Message received(zmq::message_t(request.data(), request.size()));
        const auto* simple = received.get_message_data()->content_as_SimpleRequestData();
        return std::vector<std::string>{
            simple_bytes(ipc_tools::RESPONSE, std::to_string(simple->value()))};
    });
    for (uint32_t i = 1; i <= 20; ++i) {
        Message request(ipc_tools::QUERY, "c-1", i, std::string());
        Message reply;
        m_broker.send_request(request, reply);
        const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
        ASSERT_NE(simple, nullptr);
        EXPECT_EQ(simple->text()->str(), std::to_string(i));
    }
}

TEST_P(RequestBrokerTest, TimesOutAfterFourPollsWithoutAReply) {
    start_peer(never_answer(), SHORT_TIMEOUT_MS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of<ipc_tools::TimeoutError>(ipc_tools::GET_STATISTICS),
              "Timeout waiting for reply to request: GET_STATISTICS");
    // Four polls of the time-out each (a little slack for coarse poll clocks).
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(4 * SHORT_TIMEOUT_MS - 10));
}

// Counts the signals of one number for its lifetime, without restarting interrupted calls,
// so an interrupted poll or send reports EINTR.
class SignalCounter {
public:
    explicit SignalCounter(int signal) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = [](int) { ++s_delivered; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        sigaction(m_signal, &action, &m_previous);
    }
    ~SignalCounter() { sigaction(m_signal, &m_previous, nullptr); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    static int delivered() { return s_delivered; }

private:
    static inline volatile std::sig_atomic_t s_delivered = 0;
    int m_signal;
    struct sigaction m_previous {};
};

// Runs `action` on its own thread after `delay`, unless destroyed first.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds delay, std::function<void()> action)
        : m_thread([this, delay, action = std::move(action)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, delay, [this] { return m_stop; })) {
                  action();
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};

// Interrupts the given thread with SIGUSR1 a few times, some milliseconds apart.
class Interrupter {
public:
    explicit Interrupter(pthread_t target, int signals) : m_target(target) {
        m_thread = std::thread([this, signals] {
            for (int i = 0; i < signals && !m_stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                pthread_kill(m_target, SIGUSR1);
            }
        });
    }
    ~Interrupter() {
        m_stop = true;
        m_thread.join();
    }
    static int delivered() { return SignalCounter::delivered(); }

private:
    SignalCounter m_counter{SIGUSR1};
    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Blocks or unblocks one signal for the calling thread (and the threads it starts meanwhile),
// restoring the previous mask at the end.
class ScopedSignalMask {
public:
    ScopedSignalMask(int how, int signal) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(how, &set, &m_previous);
    }
    ~ScopedSignalMask() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    ScopedSignalMask(const ScopedSignalMask&) = delete;
    ScopedSignalMask& operator=(const ScopedSignalMask&) = delete;

private:
    sigset_t m_previous;
};

/// Takes every pending `signal` off the process and the calling thread without waiting; the
/// calling thread must block it.
void discard_pending(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    const timespec no_wait{0, 0};
    for (;;) {
        const int taken = sigtimedwait(&set, nullptr, &no_wait);
        if (taken != signal && !(taken < 0 && errno == EINTR)) {
            return;  // none left
        }
    }
}

// SIGALRM every `interval` from the process's interval timer, for its lifetime. Destroy it
// while the alarm is still unblocked, so that an alarm raised before the timer stops is taken
// by the counter rather than left pending.
class PeriodicAlarm {
public:
    explicit PeriodicAlarm(std::chrono::microseconds interval) {
        const timeval period{0, static_cast<suseconds_t>(interval.count())};
        const itimerval timer{period, period};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~PeriodicAlarm() {
        stop();
        // An alarm still pending somewhere (a late one on a loaded machine) would meet the
        // default action, which ends the process, once the counter's handler is gone.
        const ScopedSignalMask blocked(SIG_BLOCK, SIGALRM);
        discard_pending(SIGALRM);
    }
    PeriodicAlarm(const PeriodicAlarm&) = delete;
    PeriodicAlarm& operator=(const PeriodicAlarm&) = delete;

    static void stop() {
        const itimerval none{};
        setitimer(ITIMER_REAL, &none, nullptr);
    }

private:
    SignalCounter m_counter{SIGALRM};
};

TEST_P(RequestBrokerTest, InterruptedPollsAreRepeatedNotCounted) {
    // Scaled: on a loaded machine under a sanitizer, the interrupting thread's first wake-up can
    // come several hundred milliseconds late, and its signals must still fall within the exchange.
    const auto timeout_ms = static_cast<uint32_t>(tavik::test::scaled(std::chrono::milliseconds(100)).count());
    start_peer(never_answer(), timeout_ms);
    const auto start = std::chrono::steady_clock::now();
    {
        const Interrupter interrupter(pthread_self(), 8);
        EXPECT_EQ(failure_of<ipc_tools::TimeoutError>(ipc_tools::GET_STATISTICS),
                  "Timeout waiting for reply to request: GET_STATISTICS");
    }
    EXPECT_GT(Interrupter::delivered(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(4 * timeout_ms - 10));
}

// A signal arriving faster than the poll time-out interrupts every poll: each poll still ends
// by its own deadline, so the exchange times out after about four time-outs. The watchdog
// stops the signals of an exchange that would otherwise run for ever.
TEST_P(RequestBrokerTest, PeriodicSignalsDoNotStretchTheExchange) {
    constexpr uint32_t timeout_ms = 100;
    // Only this thread takes the alarm: the peer and the watchdog start with it blocked.
    const ScopedSignalMask others_blocked(SIG_BLOCK, SIGALRM);
    start_peer(never_answer(), timeout_ms);
    const Watchdog watchdog(WATCHDOG, [] { PeriodicAlarm::stop(); });
    const int delivered_before = SignalCounter::delivered();
    const auto start = std::chrono::steady_clock::now();
    {
        const ScopedSignalMask this_thread_takes_it(SIG_UNBLOCK, SIGALRM);
        const PeriodicAlarm alarm(std::chrono::milliseconds(5));  // stops before the alarm is blocked again
        EXPECT_EQ(failure_of<ipc_tools::TimeoutError>(ipc_tools::GET_STATISTICS),
                  "Timeout waiting for reply to request: GET_STATISTICS");
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GT(SignalCounter::delivered(), delivered_before);
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * timeout_ms - 10));
    EXPECT_LT(elapsed, WATCHDOG) << elapsed.count()
                                 << " ms: the signals stretched the exchange until the watchdog stopped them";
}

TEST_P(RequestBrokerTest, TimesOutAtOnceWithAZeroTimeout) {
    start_peer(never_answer(), 0);
    EXPECT_EQ(failure_of<ipc_tools::TimeoutError>(ipc_tools::LOAD_CONFIG),
              "Timeout waiting for reply to request: LOAD_CONFIG");
}

TEST_P(RequestBrokerTest, NeedsANewSocketAfterATimeout) {
    std::atomic<bool> answer{false};
    start_peer(
        [&answer](const std::string&) {
            return answer.load() ? std::vector<std::string>{simple_bytes(ipc_tools::HEARTBEAT_ECHO)}
                          : std::vector<std::string>{};
        },
        SHORT_TIMEOUT_MS);
    (void)failure_of<ipc_tools::TimeoutError>(ipc_tools::HEARTBEAT_PING);

    // The REQ socket still waits for the abandoned reply and refuses another send.
    (void)failure_of<zmq::error_t>(ipc_tools::HEARTBEAT_PING);

    answer = true;
    m_broker.prepare_connection(m_peer->address(), PATIENT_TIMEOUT_MS);
    Message request = request_of(ipc_tools::HEARTBEAT_PING);
    Message reply;
    m_broker.send_request(request, reply);
    EXPECT_EQ(reply.get_type(), ipc_tools::HEARTBEAT_ECHO);
}

TEST_P(RequestBrokerTest, ClientNotRecognisedCountsAsATimeout) {
    start_peer(answer_with({simple_bytes(ipc_tools::CLIENT_NOT_RECOGNISED)}));
    EXPECT_EQ(failure_of<ipc_tools::TimeoutError>(ipc_tools::GET_FIRST_CALLED_BLOCK),
              "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.");
}

TEST_P(RequestBrokerTest, BadRequestQuotesTheServersReason) {
    start_peer(answer_with({simple_bytes(ipc_tools::BAD_REQUEST, "unknown config 'x'")}));
    EXPECT_EQ(failure_of<ipc_tools::BadRequest>(ipc_tools::LOAD_CONFIG),
              "Bad request message: LOAD_CONFIG. unknown config 'x'");
}

TEST_P(RequestBrokerTest, BadRequestWithoutReasonEndsInABlank) {
    start_peer(answer_with({simple_bytes(ipc_tools::BAD_REQUEST)}));
    EXPECT_EQ(failure_of<ipc_tools::BadRequest>(ipc_tools::NO_MORE_DATA),
              "Bad request message: NO_MORE_DATA. ");
}

TEST_P(RequestBrokerTest, HeartbeatOnlyAfterAQuietSecond) {
    start_peer(answer_with({simple_bytes(ipc_tools::HEARTBEAT_ECHO)}));
    // A fresh broker has never sent anything, so it is quiet.
    const auto before_first_ping = std::chrono::steady_clock::now();
    m_broker.ping_server_if_quiet("c-7");
    ASSERT_EQ(m_peer->requests().size(), 1u);
    const Message ping(zmq::message_t(m_peer->requests()[0].data(), m_peer->requests()[0].size()));
    EXPECT_EQ(ping.get_type(), ipc_tools::HEARTBEAT_PING);
    EXPECT_EQ(ping.get_message_data()->connection_id()->str(), "c-7");

    m_broker.ping_server_if_quiet("c-7");  // the ping itself was an exchange
    // Only checkable when the machine let both calls finish within the second.
    if (std::chrono::steady_clock::now() - before_first_ping < std::chrono::seconds(1)) {
        EXPECT_EQ(m_peer->requests().size(), 1u);
    }
    const std::size_t sent = m_peer->requests().size();

    ipc_tools::testability::set_heartbeat_quiet_period(m_broker, SHORT_QUIET_PERIOD);
    std::this_thread::sleep_for(SHORT_QUIET_PERIOD);  // the quiet period itself
    m_broker.ping_server_if_quiet("c-7");
    EXPECT_EQ(m_peer->requests().size(), sent + 1);
}

TEST_P(RequestBrokerTest, HeartbeatAnsweredWithAnotherKindIsAnInvalidResponse) {
    start_peer(answer_with({simple_bytes(ipc_tools::NOT_READY)}));
    try {
        m_broker.ping_server_if_quiet("c-1");
        FAIL() << "an unexpected heartbeat reply was accepted";
    } catch (const ipc_tools::InvalidResponse& error) {
        EXPECT_STREQ(error.what(),
                     "invalid response from server, expected: HEARTBEAT_ECHO, received: NOT_READY");
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, RequestBrokerTest,
                         ::testing::Values(Transport::tcp, Transport::ipc),
                         [](const auto& info) { return tavik::test::transport_name(info.param); });

// --- Replies that cannot be interpreted -------------------------------------------------------

std::string with_identifier(std::string bytes, const char* identifier) {
    bytes.replace(4, 4, identifier);
    return bytes;
}

/// An envelope whose union type is `content_type`, pointing at an empty table.
std::string envelope_with_content_type(uint8_t content_type) {
    flatbuffers::FlatBufferBuilder builder;
    const auto empty_table = builder.EndTable(builder.StartTable());
    const tavik_ipc::ProtocolVersion version(16, 0, 0);
    tavik_ipc::MessageDataBuilder envelope(builder);
    envelope.add_version(&version);
    envelope.add_content_type(static_cast<tavik_ipc::Content>(content_type));
    envelope.add_content(flatbuffers::Offset<void>(empty_table));
    builder.Finish(envelope.Finish(), "0016");
    return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

struct BadFrame {
    const char* name;
    std::vector<std::string> frames;
    const char* reply_kind;
};

void PrintTo(const BadFrame& bad, std::ostream* out) { *out << bad.name; }

std::vector<BadFrame> bad_frames() {
    const std::string echo = simple_bytes(ipc_tools::HEARTBEAT_ECHO);
    const std::string reason = simple_bytes(ipc_tools::BAD_REQUEST, std::string(200, 'r'));
    return {
        {"Empty", {""}, "UNSET"},
        {"SevenBytes", {echo.substr(0, 7)}, "UNSET"},
        {"Garbage", {std::string(64, '\xA5')}, "INVALID_PROTOCOL"},
        {"OtherIdentifier", {with_identifier(echo, "0015")}, "INVALID_PROTOCOL"},
        {"IdentifierOnly", {echo.substr(0, 8)}, "UNSET"},
        {"Truncated", {reason.substr(0, reason.size() - 40)}, "UNSET"},
        {"RootOutOfRange", {std::string("\xFF\xFF\x00\x00", 4) + "0016" + std::string(8, '\0')}, "UNSET"},
        {"UnknownUnionType", {envelope_with_content_type(7)}, "UNSET"},
        {"NoContent", {envelope_with_content_type(0)}, "UNSET"},
        {"Multipart", {echo, echo}, "UNSET"},
    };
}

class BadReplyTest : public ::testing::TestWithParam<std::tuple<Transport, BadFrame>> {};

TEST_P(BadReplyTest, IsABadReplyAndTheSocketStaysUsable) {
    const BadFrame& bad = std::get<1>(GetParam());
    int exchange = 0;
    RouterPeer peer(std::get<0>(GetParam()), [&](const std::string&) {
        // The first request gets the bad frame(s), later ones a good echo.
        return exchange++ == 0 ? bad.frames
                               : std::vector<std::string>{simple_bytes(ipc_tools::HEARTBEAT_ECHO)};
    });
    RequestBroker broker;
    broker.prepare_connection(peer.address(), PATIENT_TIMEOUT_MS);

    Message request = request_of(ipc_tools::HEARTBEAT_PING);
    Message reply;
    try {
        broker.send_request(request, reply);
        FAIL() << "a bad frame was accepted";
    } catch (const ipc_tools::BadReply& error) {
        EXPECT_EQ(std::string(error.what()),
                  std::string("Could not interpret message from server for request: "
                              "HEARTBEAT_PING. Reply: ") + bad.reply_kind);
    }
    EXPECT_EQ(ipc_tools::message_type_as_string(reply.get_type()), bad.reply_kind);

    // The whole bad reply was read, so the REQ socket may send again without a reset.
    Message next = request_of(ipc_tools::HEARTBEAT_PING);
    broker.send_request(next, reply);
    EXPECT_EQ(reply.get_type(), ipc_tools::HEARTBEAT_ECHO);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadReplyTest,
    ::testing::Combine(::testing::Values(Transport::tcp, Transport::ipc),
                       ::testing::ValuesIn(bad_frames())),
    [](const auto& info) {
        return std::string(tavik::test::transport_name(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

// --- Addresses ---------------------------------------------------------------------------------

struct AddressCase {
    const char* given;
    const char* used;
};

void PrintTo(const AddressCase& address, std::ostream* out) { *out << address.given; }

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, IsNormalised) {
    EXPECT_EQ(RequestBroker::generate_server_address(GetParam().given), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerAddress,
    ::testing::Values(AddressCase{"5555", "tcp://localhost:5555"},
                      AddressCase{"ipc:///tmp/basecall.sock", "ipc:///tmp/basecall.sock"},
                      AddressCase{"ipc://", "ipc://"},
                      AddressCase{"ipc:/", "tcp://ipc:/"},
                      AddressCase{"10.0.0.5:5555", "tcp://10.0.0.5:5555"},
                      AddressCase{"tcp://host:1", "tcp://host:1"}));

// A socket whose connect failed has no peer, and a blocking send on it would wait for ever. The
// watchdog interrupts such a send, which then fails with EINTR instead of ENOTCONN.
TEST(RequestBrokerConnectFailure, SendRaisesAtOnce) {
    RequestBroker broker;
    EXPECT_THROW(broker.prepare_connection("localhost:notaport", PATIENT_TIMEOUT_MS), zmq::error_t);
    const SignalCounter counter(SIGUSR1);
    const pthread_t self = pthread_self();
    const Watchdog watchdog(WATCHDOG, [self] { pthread_kill(self, SIGUSR1); });
    Message request = request_of(ipc_tools::HEARTBEAT_PING);
    Message reply;
    try {
        broker.send_request(request, reply);
        FAIL() << "a request was sent on a socket that did not connect";
    } catch (const zmq::error_t& error) {
        EXPECT_EQ(error.num(), ENOTCONN) << error.what();
    }
    EXPECT_TRUE(request.empty());
}

TEST(RequestBrokerContract, RefusesToSendBeforeTheConnectionIsPrepared) {
    tavik::test::use_fresh_process_death_tests();
    EXPECT_DEATH(
        {
            common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
            RequestBroker broker;
            Message request = request_of(ipc_tools::HEARTBEAT_PING);
            Message reply;
            broker.send_request(request, reply);
        },
        "Contract violation\\. null socket\nipc_tools/request_broker:[1-9][0-9]* \"m_socket.get\\(\\) != nullptr\"");
}

}  // namespace
