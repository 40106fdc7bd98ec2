// A scriptable server on an ephemeral loopback port. It accepts one connection
// and plays its script on it: reads requests (recording their raw bytes), writes
// scripted answers (whole or in small pieces), pauses, or closes early. Every
// socket wait is bounded, so a test that goes wrong fails instead of hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wire_bytes.h"

namespace tvbase::test {

class TestPeer {
  public:
    enum class Family { ipv4, ipv6 };
    explicit TestPeer(Family family = Family::ipv4, uint16_t port = 0);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    uint16_t port() const { return port_; }

    // Script steps, played in order once a client connects.
    // Reads one request: its 256-byte head, then the rest that the head's
    // messageLength (read in the given layout) announces.
    TestPeer& readRequest(Layout layout);
    // Reads exactly count bytes as one recorded request.
    TestPeer& readBytes(size_t count);
    // Writes bytes, in pieces of chunk bytes when chunk is not 0.
    TestPeer& write(Bytes bytes, size_t chunk = 0);
    TestPeer& pause(std::chrono::milliseconds duration);
    // Answers nothing until the client closes its end (whatever it sends meanwhile
    // is read and dropped), bounded by the peer's own 5 s wait. For a client that
    // is to give up by a time-out of its own: the peer never closes first, however
    // late the client's wait begins.
    TestPeer& waitForClientClose();
    // Closes the connection (the rest of the script is not played).
    TestPeer& closeConnection();

    // Starts accepting and playing; called by the first client helper or by hand.
    void start();
    // Waits for the script to end (bounded); true when every step was played.
    bool finish();

    std::vector<Bytes> requests();
    const std::string& failure() const { return failure_; }

  private:
    struct Step {
        enum Kind { readHead, readCount, writeBytes, pauseFor, untilClientCloses, close };
        Kind kind = readHead;
        Layout layout = Layout::legacy;
        size_t count = 0;
        Bytes bytes;
        size_t chunk = 0;
        std::chrono::milliseconds duration{0};
    };
    void run();

    uintptr_t listener_;
    uint16_t port_ = 0;
    std::vector<Step> steps_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    bool completed_ = false;
    std::string failure_;
};

// A loopback port where a connect finds no server. refusing: bound but never
// listening, so a handshake is refused at once. unanswered: listening with its
// queue filled by connections nobody accepts, so a handshake gets no answer and
// a connect waits until it gives up.
class QuietPort {
  public:
    enum class Kind { refusing, unanswered };
    explicit QuietPort(Kind kind);
    ~QuietPort();
    QuietPort(const QuietPort&) = delete;
    QuietPort& operator=(const QuietPort&) = delete;
    uint16_t port() const { return port_; }
    // False when the queue could not be seen to fill (unanswered only).
    bool ready() const { return ready_; }

  private:
    uintptr_t listener_;
    std::vector<uintptr_t> fillers_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// Winsock start-up for the test process (a no-op count on Linux's seam too).
struct WinsockSession {
    WinsockSession();
    ~WinsockSession();
};

// A blocking client socket connected to 127.0.0.1 (or ::1) at port, as the
// caller-side handle the exports take. Returns 0xFFFFFFFF on failure.
uint32_t connectLoopback(uint16_t port, TestPeer::Family family = TestPeer::Family::ipv4);
// Closes a client handle from connectLoopback.
void closeClient(uint32_t handle);

// How many Winsock start-ups the process holds through the seam.
int winsockStartupCount();

}  // namespace tvbase::test
