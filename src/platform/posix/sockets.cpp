// POSIX backend: BSD sockets behind Winsock's face.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/posix/winsock_errors.h"
#include "platform/socket_address.h"
#include "platform/socket_observer.h"
#include "platform/winsock_numbers.h"

namespace tvbase::platform {
namespace {

// Under Winsock the start-up belongs to the process, and a caller's own start-up
// serves the library's calls too. A Linux process has nothing to start, so no
// socket call is refused for this count: it only pairs tvbase_ConnectHost with
// tvbase_DestroyConnect and decides what wsaCleanup returns.
std::atomic<int> startupCount{0};
thread_local int lastError = 0;
std::atomic<const SocketHooks*> socketHooks{nullptr};

int failWithErrno() {
    lastError = winsockFromErrno(errno);
    return kSocketError;
}

// A time-out the caller set on a blocking socket (SO_RCVTIMEO, SO_SNDTIMEO) ends
// the call with EAGAIN here and with WSAETIMEDOUT under Winsock. Only a socket the
// caller made non-blocking really "would block".
int failTransfer(int socket) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        const int flags = ::fcntl(socket, F_GETFL);
        if (flags != -1 && (flags & O_NONBLOCK) == 0) {
            lastError = wsa::kWsaeTimedOut;
            return kSocketError;
        }
    }
    lastError = winsockFromErrno(error);
    return kSocketError;
}

// A blocking Winsock call is never cut short by a signal; here a handler
// installed without SA_RESTART (as Python, interval timers and profilers install
// theirs) ends a waiting send or recv with EINTR. An interrupted transfer has
// moved no bytes, so it is made again. A time-out the caller set on the socket
// (option: SO_RCVTIMEO or SO_SNDTIMEO) would start afresh with every repeat and,
// with signals coming often enough, never end the wait: the rest of it is waited
// out with poll before each repeat, and a wait that runs out fails as the
// time-out itself does (EAGAIN).
//
// The start of every transfer is read from the coarse clock: it costs a few
// nanoseconds against some twenty for the precise one, on a path taken twice
// for each response of a list, and its tick is no coarser than the kernel's own
// for the socket's time-outs.
struct CoarseClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseClock>;
    static time_point now() {
        timespec at{};
#ifdef CLOCK_MONOTONIC_COARSE
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &at);
#else
        ::clock_gettime(CLOCK_MONOTONIC, &at);
#endif
        return time_point(std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec));
    }
};

template <typename Transfer>
ssize_t repeatIfInterrupted(int socket, int timeoutOption, short readiness, Transfer transfer) {
    using Clock = CoarseClock;
    const Clock::time_point start = Clock::now();
    ssize_t result = transfer();
    if (result >= 0 || errno != EINTR) return result;
    timeval limit{};
    socklen_t size = sizeof limit;
    const bool timed = ::getsockopt(socket, SOL_SOCKET, timeoutOption, &limit, &size) == 0 &&
                       (limit.tv_sec > 0 || limit.tv_usec > 0);
    const Clock::time_point deadline =
        start + std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    for (;;) {
        if (timed) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd ready{socket, readiness, 0};
            const int status =
                left > 0 ? ::poll(&ready, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left)) : 0;
            if (status == 0) {
                errno = EAGAIN;
                return -1;
            }
            if (status < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
        }
        result = transfer();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace

int wsaStartup(uint16_t version) {
    // Winsock 2.2 accepts any request from 1.0 up; below that it refuses.
    const int major = version & 0xFF;
    if (major < 1) return wsa::kWsaVerNotSupported;
    startupCount.fetch_add(1);
    return 0;
}

int wsaCleanup() {
    int current = startupCount.load();
    while (current > 0) {
        if (startupCount.compare_exchange_weak(current, current - 1)) return 0;
    }
    lastError = wsa::kWsaNotInitialised;
    return kSocketError;
}

int wsaStartupsHeld() {
    return startupCount.load();
}

int wsaGetLastError() {
    return lastError;
}
void wsaSetLastError(int error) {
    lastError = error;
}

int getHostName(char* buffer, int length) {
    if (buffer == nullptr || length <= 0) {
        lastError = wsa::kWsaeFault;
        return kSocketError;
    }
    if (::gethostname(buffer, static_cast<size_t>(length)) != 0) {
        // glibc reports a name longer than the buffer with ENAMETOOLONG; Winsock
        // says WSAEFAULT.
        lastError = errno == ENAMETOOLONG ? wsa::kWsaeFault : winsockFromErrno(errno);
        return kSocketError;
    }
    buffer[length - 1] = '\0';
    return 0;
}

namespace {

// Finds name (or one of its aliases) in a file of the /etc/services format.
bool servicePortFromFile(const char* path, const char* name, uint16_t* port) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        if (char* hash = std::strchr(line, '#')) *hash = '\0';
        char* save = nullptr;
        char* service = strtok_r(line, " \t\r\n", &save);
        char* portProto = service ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        if (portProto == nullptr) continue;
        bool matches = std::strcmp(service, name) == 0;
        for (char* alias = strtok_r(nullptr, " \t\r\n", &save); !matches && alias;
             alias = strtok_r(nullptr, " \t\r\n", &save)) {
            matches = std::strcmp(alias, name) == 0;
        }
        if (!matches) continue;
        char* end = nullptr;
        const long value = std::strtol(portProto, &end, 10);
        if (end != portProto && *end == '/' && value > 0 && value <= 65535) {
            *port = static_cast<uint16_t>(value);
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

}  // namespace

bool getServicePort(const char* name, uint16_t* portHostOrder) {
    if (name == nullptr || portHostOrder == nullptr) return false;
    if (const char* path = std::getenv("TVBASE_SERVICES_FILE"); path != nullptr && *path) {
        return servicePortFromFile(path, name, portHostOrder);
    }
    servent entry{};
    servent* result = nullptr;
    char scratch[1024];
    if (getservbyname_r(name, nullptr, &entry, scratch, sizeof scratch, &result) != 0 ||
        result == nullptr) {
        return false;
    }
    *portHostOrder = ntohs(static_cast<uint16_t>(result->s_port));
    return true;
}

int getAddrInfo(const char* host, const char* service, int family, int socketType, int protocol,
                ResolvedList* out) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->resolve)
        return hooks->resolve(hooks->user, host, service, out);
    addrinfo hints{};
    hints.ai_family = detail::nativeFamily(family);
    hints.ai_socktype = detail::nativeSocketType(socketType);
    hints.ai_protocol = detail::nativeProtocol(protocol);
    if (hints.ai_family < 0) {
        lastError = wsa::kWsaeAfNoSupport;
        return lastError;
    }
    addrinfo* results = nullptr;
    const int status = ::getaddrinfo(host, service, &hints, &results);
    if (status != 0) {
        lastError = winsockFromResolverError(status, errno);
        return lastError;
    }
    const bool translated = detail::translateResults(results, out);
    ::freeaddrinfo(results);
    if (!translated) {
        lastError = wsa::kWsaNotEnoughMemory;
        return lastError;
    }
    return 0;
}

SocketHandle socket(int family, int socketType, int protocol) {
    const int nf = detail::nativeFamily(family);
    if (nf <= 0) {
        lastError = wsa::kWsaeAfNoSupport;
        return kInvalidSocket;
    }
    const int fd = ::socket(nf, detail::nativeSocketType(socketType) | SOCK_CLOEXEC,
                            detail::nativeProtocol(protocol));
    if (fd < 0) {
        failWithErrno();
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(fd);
}

int connect(SocketHandle socket, const ResolvedAddress& target) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->connect)
        return hooks->connect(hooks->user, socket, target);
    sockaddr_storage storage;
    const int length = detail::socketAddressOf(target, &storage);
    if (length == 0) {
        lastError = wsa::kWsaeAfNoSupport;
        return kSocketError;
    }
    // An interrupted connect goes on in the background and cannot simply be
    // called again; it is reported as Winsock reports a cancelled call (10004).
    const int status = ::connect(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&storage),
                                 static_cast<socklen_t>(length));
    return status == 0 ? 0 : failWithErrno();
}

int connectWithin(SocketHandle socket, const ResolvedAddress& target, int64_t milliseconds) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->connect)
        return hooks->connect(hooks->user, socket, target);
    sockaddr_storage storage;
    const int length = detail::socketAddressOf(target, &storage);
    if (length == 0) {
        lastError = wsa::kWsaeAfNoSupport;
        return kSocketError;
    }
    if (milliseconds <= 0) {
        lastError = wsa::kWsaeTimedOut;
        return kSocketError;
    }
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return failWithErrno();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
        error = errno;
    // A signal does not cut the wait short: the handshake goes on in the
    // background, and the rest of the time is waited out.
    while (error == EINPROGRESS || error == EINTR) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        pollfd ready{fd, POLLOUT, 0};
        const int status = ::poll(&ready, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (status < 0) {
            error = errno == EINTR ? EINPROGRESS : errno;
            continue;
        }
        if (status == 0) {
            error = ETIMEDOUT;
            break;
        }
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    if (::fcntl(fd, F_SETFL, flags) != 0 && error == 0) error = errno;
    if (error == 0) return 0;
    lastError = error == ETIMEDOUT ? wsa::kWsaeTimedOut : winsockFromErrno(error);
    return kSocketError;
}

int setSocketTimeouts(SocketHandle socket, int64_t milliseconds) {
    timeval limit{};
    if (milliseconds > 0) {
        limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
        limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000 * 1000);
    }
    const int fd = static_cast<int>(socket);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return failWithErrno();
    return 0;
}

namespace {

int sendOnce(SocketHandle socket, const void* data, int length) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->send) {
        return hooks->send(hooks->user, socket, data, length);
    }
    const int fd = static_cast<int>(socket);
    const ssize_t sent = repeatIfInterrupted(fd, SO_SNDTIMEO, POLLOUT, [&] {
        return ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    });
    return sent < 0 ? failTransfer(fd) : static_cast<int>(sent);
}

int recvOnce(SocketHandle socket, void* buffer, int length) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->recv) {
        return hooks->recv(hooks->user, socket, buffer, length);
    }
    const int fd = static_cast<int>(socket);
    const ssize_t got = repeatIfInterrupted(fd, SO_RCVTIMEO, POLLIN, [&] {
        return ::recv(fd, buffer, static_cast<size_t>(length), 0);
    });
    return got < 0 ? failTransfer(fd) : static_cast<int>(got);
}

}  // namespace

int send(SocketHandle socket, const void* data, int length) {
    const int sent = sendOnce(socket, data, length);
    observeSocketCall(true, socket, data, sent);
    return sent;
}

int recv(SocketHandle socket, void* buffer, int length) {
    const int got = recvOnce(socket, buffer, length);
    observeSocketCall(false, socket, buffer, got);
    return got;
}

int closeSocket(SocketHandle socket) {
    // Winsock refuses to close what is not a socket; so do we, rather than close
    // some file of the caller's that happens to hold the number.
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (socket > 0x7FFFFFFFu ||
        ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) {
        lastError = wsa::kWsaeNotSock;
        return kSocketError;
    }
    // close() must not be retried on EINTR: the descriptor is gone either way.
    return ::close(static_cast<int>(socket)) == 0 ? 0 : failWithErrno();
}

void setSocketHooks(const SocketHooks* hooks) {
    socketHooks.store(hooks);
}

}  // namespace tvbase::platform
