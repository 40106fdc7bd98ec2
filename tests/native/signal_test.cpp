// Signals delivered while the library waits in recv or send. A blocking Winsock
// call is never cut short by one; on Linux a handler installed without
// SA_RESTART (Python's, interval timers, profilers) ends the wait with EINTR
// unless the call is repeated. A 100 ms interval timer fires while the other
// side answers only after 500 ms.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;

std::atomic<int> gSignals{0};

void countSignal(int) {
    gSignals.fetch_add(1);
}

// Installs the counting SIGALRM handler without SA_RESTART and arms a 100 ms
// interval timer; undoes both on destruction. SIGALRM is blocked in the calling
// thread while helper threads are started (they inherit the block), so that only
// the thread under test is interrupted; unblock() lets it through.
class IntervalTimer {
  public:
    IntervalTimer() {
        gSignals = 0;
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        sigaction(SIGALRM, &action, &previous_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &previousMask_);
    }
    void unblockAndStart() {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        const itimerval every100ms{{0, 100000}, {0, 100000}};
        setitimer(ITIMER_REAL, &every100ms, nullptr);
    }
    ~IntervalTimer() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
    sigset_t previousMask_{};
};

TEST(Signals, ReceiveWaitsOnThroughAHandlerWithoutRestart) {
    test::Conversation talk;
    Bytes body(47, 0);
    body[0] = 9;
    talk.peer()
        .readRequest(Layout::extended)
        .pause(std::chrono::milliseconds(500))
        .write(test::response(Layout::extended, body));
    IntervalTimer timer;
    const uint32_t socket = talk.connect();  // the peer's thread starts with SIGALRM blocked
    ASSERT_NE(socket, 0xFFFFFFFFu);
    timer.unblockAndStart();
    int32_t error = 0;
    EnvironmentRecord record{};
    EXPECT_EQ(tvbase_EnvServer(socket, "alice", 206, &error, &record), 1) << error;
    EXPECT_EQ(record.firstByte, 9);
    EXPECT_GE(gSignals.load(), 2);  // the wait really was interrupted
}

// Repeating an interrupted wait must not start the caller's time-out afresh:
// with a signal every 100 ms a 300 ms time-out would otherwise never run out,
// and the call would end only when the peer gives up after its own 5 s wait
// (1125).
TEST(Signals, TheCallersTimeoutStillEndsAnInterruptedWait) {
    test::Conversation talk;
    talk.peer().readRequest(Layout::extended).waitForClientClose();
    IntervalTimer timer;
    const uint32_t socket = talk.connect();
    ASSERT_NE(socket, 0xFFFFFFFFu);
    const timeval limit{0, 300000};
    ASSERT_EQ(setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit),
              0);
    timer.unblockAndStart();
    int32_t error = 0;
    EnvironmentRecord record{};
    EXPECT_EQ(tvbase_EnvServer(socket, "alice", 206, &error, &record), 0);
    EXPECT_EQ(error, rc::kTimedOut);
    EXPECT_GE(gSignals.load(), 2);
}

TEST(Signals, SendWaitsOnThroughAHandlerWithoutRestart) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Fill the path until a send would block; whatever the next send offers then
    // has to wait for the other side to read.
    const std::vector<uint8_t> chunk(4096, 0x33);
    size_t queued = 0;
    for (int i = 0; i < 100000; ++i) {
        const ssize_t n = ::send(pair[0], chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0) break;
        queued += static_cast<size_t>(n);
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;

    IntervalTimer timer;
    const size_t offered = 4096;
    std::atomic<size_t> drained{0};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<uint8_t> buffer(65536);
        // Reads what was queued and what the send below hands over; bounded by a
        // receive time-out in case the send never comes.
        const timeval wait{5, 0};
        setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (drained < queued + offered) {
            const ssize_t n = ::recv(pair[1], buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    });
    timer.unblockAndStart();
    const std::vector<uint8_t> data(offered, 0x44);
    int sent = 0;
    while (sent >= 0 && static_cast<size_t>(sent) < offered) {
        const int n = platform::send(static_cast<platform::SocketHandle>(pair[0]),
                                     data.data() + sent, static_cast<int>(offered) - sent);
        if (n == platform::kSocketError) {
            ADD_FAILURE() << "send failed with " << platform::wsaGetLastError();
            break;
        }
        sent += n;
    }
    reader.join();
    EXPECT_EQ(static_cast<size_t>(sent), offered);
    EXPECT_EQ(drained.load(), queued + offered);
    EXPECT_GE(gSignals.load(), 2);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace tvbase
