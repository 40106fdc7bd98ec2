// A stand-in for the integrated sign-on plug-in, for tests and the demo. It is
// not a security component: it proves nothing about the user and only carries
// out, on the socket it is given, the short exchange below, which the test peer
// and the reference server answer. The production plug-in is a separate product.
//
// Plug-in to server, 260 bytes ("integrated token"):
//   a legacy request head: userName (0..23) zero, messageLength (24) 260,
//   moreFollows (26) 0, commandCode (28) 100, protocolLevel (30) 0,
//   serverLevel (32) 0, the rest zero; then a 4-byte body: the wait time as the
//   plug-in was called with it, u32 big-endian.
// Server to plug-in:
//   a legacy response head whose status (28) is the result the plug-in returns.
//   Status 0 or 2: messageLength (24) 512 and a 256-byte SignOnAnswer follows,
//   in the layout of the level the server gave the preparation request; the
//   plug-in copies it into the caller's area. Any other status: messageLength
//   256, no body, the area is left alone.
// The plug-in waits at most the wait time, in seconds, for each part of the
// answer. When the exchange itself fails (send or receive error, closed stream,
// time-out, a head not as above) it returns -1.
//
// Built with TVSSPI_CDECL the entry point is __cdecl, as a plug-in built without
// the intended __stdcall would be, so that the library can be tested against
// both conventions.
#ifdef _WIN32
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <sys/select.h>
#include <sys/socket.h>
using NativeSocket = int;
#endif

#include <cstdint>
#include <cstring>

#include "tvbase.h"

#ifdef TVSSPI_CDECL
#define TVSSPI_CALL  // the compiler's default: __cdecl
#else
#define TVSSPI_CALL TVBASE_CALL
#endif

namespace {

constexpr int kHead = 256;
constexpr int kAnswer = 256;
constexpr uint16_t kTokenCommand = 100;
constexpr int32_t kExchangeFailed = -1;

void put16(uint8_t* b, int at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* b, int at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

bool sendAll(NativeSocket s, const uint8_t* data, int count) {
    int sent = 0;
    while (sent < count) {
#ifdef _WIN32
        const int n = ::send(s, reinterpret_cast<const char*>(data + sent), count - sent, 0);
#else
        const int n = static_cast<int>(::send(s, data + sent, count - sent, MSG_NOSIGNAL));
#endif
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

bool receiveAll(NativeSocket s, uint8_t* out, int count, int seconds) {
    int got = 0;
    while (got < count) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{seconds, 0};
        if (::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) <= 0) return false;
#ifdef _WIN32
        const int n = ::recv(s, reinterpret_cast<char*>(out + got), count - got, 0);
#else
        const int n = static_cast<int>(::recv(s, out + got, count - got, 0));
#endif
        if (n <= 0) return false;
        got += n;
    }
    return true;
}

}  // namespace

extern "C"
#ifndef _WIN32
    __attribute__((visibility("default")))
#endif
    int32_t TVSSPI_CALL
    DAZOVO_sspi_client(uint32_t socket, int32_t waitTime, void* answer) {
    const auto s = static_cast<NativeSocket>(socket);
    uint8_t message[kHead + 4] = {};
    put16(message, 24, sizeof message);
    put16(message, 28, kTokenCommand);
    const auto wait = static_cast<uint32_t>(waitTime);
    for (int i = 0; i < 4; ++i) message[kHead + i] = static_cast<uint8_t>(wait >> (24 - 8 * i));
    if (!sendAll(s, message, sizeof message)) return kExchangeFailed;

    uint8_t head[kHead];
    if (!receiveAll(s, head, kHead, waitTime)) return kExchangeFailed;
    const uint16_t status = get16(head, 28);
    const uint16_t length = get16(head, 24);
    if (status != 0 && status != 2) return length == kHead ? status : kExchangeFailed;
    if (length != kHead + kAnswer) return kExchangeFailed;
    uint8_t body[kAnswer];
    if (!receiveAll(s, body, kAnswer, waitTime)) return kExchangeFailed;
    std::memcpy(answer, body, kAnswer);
    return status;
}
