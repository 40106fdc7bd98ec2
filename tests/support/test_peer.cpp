#include "support/test_peer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
using SockLen = int;
constexpr NativeSocket kBad = INVALID_SOCKET;
static void closeNative(NativeSocket s) {
    ::closesocket(s);
}
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
using SockLen = socklen_t;
constexpr NativeSocket kBad = -1;
static void closeNative(NativeSocket s) {
    ::close(s);
}
#endif

#include <cstring>

#include "platform/platform.h"

namespace tvbase::test {
namespace {

constexpr int kWaitMs = 5000;

void setTimeouts(NativeSocket s) {
#ifdef _WIN32
    // Winsock takes these time-outs as a DWORD of milliseconds, while the POSIX branch needs a
    // timeval.
    DWORD ms = kWaitMs;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{kWaitMs / 1000, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    // With Nagle's algorithm off, small scripted pieces go out at once instead of being gathered
    // into one segment.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool waitReadable(NativeSocket s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds: 5000 gives 5 s and 0 us, 1250 would give
    // 1 s and 250000 us. Winsock ignores the first argument of select; POSIX needs the highest
    // descriptor plus one.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// One recv may deliver less than asked for, so the loop continues at the first unfilled byte. The
// socket's time-out applies to each recv, not to the whole count.
bool readExactly(NativeSocket s, uint8_t* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const int n =
            ::recv(s, reinterpret_cast<char*>(out + got), static_cast<int>(count - got), 0);
        // Zero means the other side closed before count bytes came, and a negative result covers
        // errors and the time-out; either way the read is incomplete.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Reads and drops until the other side closes; false when the wait runs out (the
// socket's time-out) or the connection fails instead.
bool drainUntilClosed(NativeSocket s) {
    char scrap[4096];
    for (;;) {
        const int n = ::recv(s, scrap, sizeof scrap, 0);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

bool writeAll(NativeSocket s, const uint8_t* data, size_t count) {
    size_t sent = 0;
    while (sent < count) {
        // On POSIX, writing to a connection the client has already closed would raise SIGPIPE and
        // end the whole test process; MSG_NOSIGNAL turns that into an ordinary error return.
        const int n =
            ::send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(count - sent),
                   0
#ifndef _WIN32
                       | MSG_NOSIGNAL
#endif
            );
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Fills in only family, address and port, so the caller must pass zeroed storage. The returned
// length is that of the family's own structure, as bind and connect expect, not that of
// sockaddr_storage.
SockLen loopbackAddress(TestPeer::Family family, uint16_t port, sockaddr_storage* storage) {
    if (family == TestPeer::Family::ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(port);
        return sizeof *in6;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    return sizeof *in;
}

}  // namespace

// Starts the native stack for the sockets used here and, separately, the platform seam. The
// destructor undoes both, so each session stays balanced.
WinsockSession::WinsockSession() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(0x0202, &data);
#endif
    platform::wsaStartup(0x0202);
}

WinsockSession::~WinsockSession() {
    platform::wsaCleanup();
#ifdef _WIN32
    ::WSACleanup();
#endif
}

TestPeer::TestPeer(Family family, uint16_t port) {
    static WinsockSession session;  // the native stack must be up before the first socket
    const int af = family == Family::ipv6 ? AF_INET6 : AF_INET;
    NativeSocket s = ::socket(af, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage storage{};
    SockLen length = loopbackAddress(family, port, &storage);
#ifndef _WIN32
    if (port != 0) {  // a fixed port may still be in TIME_WAIT from the test before
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    }
#endif
    // The checks short-circuit, so bind and listen run only on a valid socket. The failure text
    // set here also keeps start() from launching the thread.
    if (s == kBad || ::bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(s, 4) != 0) {
        failure_ = "cannot listen on loopback";
    } else {
        ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length);
        // For port 0 the system picks a free port during bind, so the real number is read back
        // from the bound address and converted from network byte order.
        port_ = ntohs(family == Family::ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    listener_ = static_cast<uintptr_t>(s);
}

QuietPort::QuietPort(Kind kind) {
    static WinsockSession session;
    NativeSocket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage storage{};
    SockLen length = loopbackAddress(TestPeer::Family::ipv4, 0, &storage);
    listener_ = static_cast<uintptr_t>(s);
    if (s == kBad || ::bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return;
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    if (kind == Kind::refusing) {
        ready_ = true;
        return;
    }
    if (::listen(s, 0) != 0) return;
    // Connections nobody accepts, until one's handshake stays unanswered: the
    // queue is full from there on.
    for (int i = 0; i < 16 && !ready_; ++i) {
        NativeSocket filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (filler == kBad) return;
        fillers_.push_back(static_cast<uintptr_t>(filler));
#ifdef _WIN32
        u_long nonBlocking = 1;
        ::ioctlsocket(filler, FIONBIO, &nonBlocking);
#else
        ::fcntl(filler, F_SETFL, ::fcntl(filler, F_GETFL) | O_NONBLOCK);
#endif
        ::connect(filler, reinterpret_cast<sockaddr*>(&storage), length);
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(filler, &writable);
        timeval wait{0, 300 * 1000};
        ready_ = ::select(static_cast<int>(filler) + 1, nullptr, &writable, nullptr, &wait) == 0;
    }
}

QuietPort::~QuietPort() {
    for (uintptr_t filler : fillers_) closeNative(static_cast<NativeSocket>(filler));
    closeNative(static_cast<NativeSocket>(listener_));
}

TestPeer::~TestPeer() {
    // The script thread uses listener_, so it must end before the socket is closed; destroying a
    // thread that is still joinable would also terminate the process.
    finish();
    closeNative(static_cast<NativeSocket>(listener_));
}

// Like the other step methods, this appends to steps_ without a lock. The script must be complete
// before start(), because run() iterates over the same vector.
TestPeer& TestPeer::readRequest(Layout layout) {
    Step step;
    step.kind = Step::readHead;
    step.layout = layout;
    steps_.push_back(step);
    return *this;
}

TestPeer& TestPeer::readBytes(size_t count) {
    Step step;
    step.kind = Step::readCount;
    step.count = count;
    steps_.push_back(step);
    return *this;
}

TestPeer& TestPeer::write(Bytes bytes, size_t chunk) {
    Step step;
    step.kind = Step::writeBytes;
    step.bytes = std::move(bytes);
    step.chunk = chunk;
    steps_.push_back(std::move(step));
    return *this;
}

TestPeer& TestPeer::pause(std::chrono::milliseconds duration) {
    Step step;
    step.kind = Step::pauseFor;
    step.duration = duration;
    steps_.push_back(step);
    return *this;
}

TestPeer& TestPeer::waitForClientClose() {
    Step step;
    step.kind = Step::untilClientCloses;
    steps_.push_back(step);
    return *this;
}

TestPeer& TestPeer::closeConnection() {
    Step step;
    step.kind = Step::close;
    steps_.push_back(step);
    return *this;
}

void TestPeer::start() {
    // A second call while the thread is still joinable does nothing, so several client helpers may
    // each call it.
    if (!thread_.joinable() && failure_.empty()) thread_ = std::thread([this] { run(); });
}

bool TestPeer::finish() {
    // Joining makes the thread's unlocked write to completed_ visible here. If the thread was
    // never started, the result is false.
    if (thread_.joinable()) thread_.join();
    return completed_;
}

std::vector<Bytes> TestPeer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestPeer::run() {
    const auto listener = static_cast<NativeSocket>(listener_);
    // The time-outs are set only on the accepted socket, so this wait is what bounds a script to
    // which no client ever connects.
    if (!waitReadable(listener, kWaitMs)) {
        failure_ = "no client connected";
        return;
    }
    NativeSocket client = ::accept(listener, nullptr, nullptr);
    if (client == kBad) {
        failure_ = "accept failed";
        return;
    }
    setTimeouts(client);
    bool ok = true;
    for (const Step& step : steps_) {
        if (step.kind == Step::readHead) {
            Bytes request(256);
            ok = readExactly(client, request.data(), 256);
            if (ok) {
                const uint16_t length = get16(request, headOffsets(step.layout).messageLength);
                // The announced length includes the head: 384 means 128 more bytes to read, while
                // 256 or less leaves the head alone as the request.
                if (length > 256) {
                    request.resize(length);
                    ok = readExactly(client, request.data() + 256, length - 256u);
                }
            }
            // Only what really arrived is recorded.
            if (ok) {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(std::move(request));
            }
        } else if (step.kind == Step::readCount) {
            Bytes request(step.count);
            ok = readExactly(client, request.data(), step.count);
            if (ok) {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(std::move(request));
            }
        } else if (step.kind == Step::writeBytes) {
            // With chunk 4, ten bytes go out as 4, 4 and 2, with a 1 ms sleep after each piece.
            // Chunk 0 sends everything in one pass.
            const size_t chunk = step.chunk ? step.chunk : step.bytes.size();
            for (size_t at = 0; ok && at < step.bytes.size(); at += chunk) {
                ok = writeAll(client, step.bytes.data() + at,
                              std::min(chunk, step.bytes.size() - at));
                if (step.chunk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (step.kind == Step::pauseFor) {
            std::this_thread::sleep_for(step.duration);
        } else if (step.kind == Step::untilClientCloses) {
            ok = drainUntilClosed(client);
        } else {
            // A close step leaves ok true, so a script that ends this way counts as completed.
            break;
        }
        if (!ok) {
            failure_ = "script step failed";
            break;
        }
    }
    completed_ = ok;
    closeNative(client);
}

uint32_t connectLoopback(uint16_t port, TestPeer::Family family) {
    static WinsockSession session;
    const int af = family == TestPeer::Family::ipv6 ? AF_INET6 : AF_INET;
    NativeSocket s = ::socket(af, SOCK_STREAM, IPPROTO_TCP);
    if (s == kBad) return 0xFFFFFFFFu;
    sockaddr_storage storage{};
    const SockLen length = loopbackAddress(family, port, &storage);
    if (::connect(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        closeNative(s);
        return 0xFFFFFFFFu;
    }
    setTimeouts(s);
    // Callers hold the handle as 32 bits, with 0xFFFFFFFF reserved for failure.
    return static_cast<uint32_t>(s);
}

void closeClient(uint32_t handle) {
    closeNative(static_cast<NativeSocket>(handle));
}

// The static sessions above also start up through the seam and last until the process exits, so
// compare counts taken before and after a call rather than expecting zero.
int winsockStartupCount() {
    return platform::wsaStartupsHeld();
}

}  // namespace tvbase::test
