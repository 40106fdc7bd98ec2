// Sockets through the seam: the Winsock start-up, names and services, the
// resolver, blocking stream sockets, and what tests and the trace may hang on
// send and recv (sockets.cpp in each backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

using SocketHandle = uint32_t;
inline constexpr SocketHandle kInvalidSocket = 0xFFFFFFFFu;
inline constexpr int kSocketError = -1;

// Address families, socket types and protocols as the core names them; each
// backend translates them to its own numbers.
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kIpprotoTcp = 6;

// ---- Windows Sockets start-up -------------------------------------------------

// WSAStartup: 0, or the Winsock error number as its return value. The POSIX
// backend keeps a process-wide count so that pairing can be tested on both builds,
// but refuses no socket call for it: as under Winsock, where a start-up of the
// caller's own serves the library too, a socket the caller connected itself works.
int wsaStartup(uint16_t version);
// WSACleanup: 0, or kSocketError with wsaGetLastError() 10093 when not started.
int wsaCleanup();
// WSAGetLastError / WSASetLastError: the calling thread's last Winsock error.
int wsaGetLastError();
void wsaSetLastError(int error);
// Start-ups taken through this seam and not yet released, for tests of the
// pairing rules. (Windows offers no way to read its own count without releasing
// every start-up, which would close every socket in the process.)
int wsaStartupsHeld();

// ---- Names and services --------------------------------------------------------

// gethostname: 0, or kSocketError with the last error set.
int getHostName(char* buffer, int length);

// getservbyname(name, NULL): true with the port in host order when registered. On
// Linux, $TVBASE_SERVICES_FILE (the /etc/services format) replaces the system table.
bool getServicePort(const char* name, uint16_t* portHostOrder);

// One resolver result, as plain data so that address selection can be tested on
// synthetic lists.
struct ResolvedAddress {
    int family;           // kAfInet, kAfInet6 or another number for other families
    int socketType;       // kSockStream, ...
    int protocol;         // kIpprotoTcp, ...
    uint8_t address[16];  // 4 bytes for IPv4, 16 for IPv6, network order
    uint16_t port;        // host order
    uint32_t scopeId;     // IPv6 only
};

struct ResolvedList {
    ResolvedAddress* items = nullptr;
    int count = 0;
};

// getaddrinfo with hints (0 flags, family, socket type, protocol): 0 with the list
// filled, or a Winsock error number (also left as the last error).
int getAddrInfo(const char* host, const char* service, int family, int socketType, int protocol,
                ResolvedList* out);
void freeAddrInfo(ResolvedList* list);

// ---- Sockets --------------------------------------------------------------------

// socket: kInvalidSocket on failure. Sockets are blocking; the POSIX backend never
// raises SIGPIPE.
SocketHandle socket(int family, int socketType, int protocol);
// connect to the address and port of a resolver result: 0 or kSocketError.
int connect(SocketHandle socket, const ResolvedAddress& target);
// connect bounded by a time: 0, or kSocketError with the last error, 10060 when
// the time ran out first (a time of 0 or less tries nothing and fails so). The
// socket is blocking again afterwards, whatever the outcome, as connect leaves it.
int connectWithin(SocketHandle socket, const ResolvedAddress& target, int64_t milliseconds);
// SO_RCVTIMEO and SO_SNDTIMEO: each later send and recv on the socket that waits
// longer than this fails with 10060; 0 waits without end again. 0 or
// kSocketError.
int setSocketTimeouts(SocketHandle socket, int64_t milliseconds);
// send / recv without flags: the byte count, or kSocketError. As a blocking
// Winsock call, neither is cut short by a signal (the POSIX backend repeats one
// that EINTR ended), and a time-out the caller set on a blocking socket is 10060.
int send(SocketHandle socket, const void* data, int length);
int recv(SocketHandle socket, void* buffer, int length);
// closesocket: 0 or kSocketError (closing a closed handle gives 10038).
int closeSocket(SocketHandle socket);

// Tests stand in for send and recv to inject partial sends and Winsock errors,
// and for the resolver and connect to see which addresses a connect step tries
// in which order. Null (the default) means the real calls. A resolve hook
// returns as getAddrInfo does, with the list's items taken by new[] (freeAddrInfo
// releases them); a connect hook stands in for connect and connectWithin alike
// and sets the last error itself. Not for production use.
struct SocketHooks {
    int (*send)(void* user, SocketHandle socket, const void* data, int length);
    int (*recv)(void* user, SocketHandle socket, void* buffer, int length);
    void* user;
    int (*resolve)(void* user, const char* host, const char* service, ResolvedList* out) = nullptr;
    int (*connect)(void* user, SocketHandle socket, const ResolvedAddress& target) = nullptr;
};
void setSocketHooks(const SocketHooks* hooks);

// An observer is told what each send and recv moved, after the real call (or a
// test's hook) returned a byte count above zero; it cannot change the call, its
// result or the last error. This is part of the seam's contract for programs
// linked with the core: the command-line client's trace uses it. The callbacks
// run on the calling thread, must not call send or recv themselves, and must
// not block; the observer must outlive its installation (null removes it).
struct SocketObserver {
    void (*sent)(void* user, SocketHandle socket, const void* data, int count);
    void (*received)(void* user, SocketHandle socket, const void* data, int count);
    void* user;
};
void setSocketObserver(const SocketObserver* observer);

}  // namespace tvbase::platform
