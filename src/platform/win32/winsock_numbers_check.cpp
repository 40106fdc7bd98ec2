// The names the core and the POSIX backend use for Winsock numbers, checked
// against Winsock's own header.
#include <winsock2.h>

#include "platform/winsock_numbers.h"

namespace tvbase::wsa {

// Checked while compiling, with no code produced: a wrong constant stops the Windows build. This
// one is the plain Win32 error 8, outside the range that Winsock's own numbers use.
static_assert(kWsaNotEnoughMemory == WSA_NOT_ENOUGH_MEMORY);
// Winsock's own numbers start from 10000, with the classic C errno value added here: EINTR is 4,
// so this is 10004.
static_assert(kWsaeIntr == WSAEINTR);
static_assert(kWsaeAcces == WSAEACCES);
static_assert(kWsaeFault == WSAEFAULT);
static_assert(kWsaeInval == WSAEINVAL);
static_assert(kWsaeMFile == WSAEMFILE);
static_assert(kWsaeWouldBlock == WSAEWOULDBLOCK);
static_assert(kWsaeInProgress == WSAEINPROGRESS);
static_assert(kWsaeAlready == WSAEALREADY);
static_assert(kWsaeNotSock == WSAENOTSOCK);
static_assert(kWsaeDestAddrReq == WSAEDESTADDRREQ);
static_assert(kWsaeMsgSize == WSAEMSGSIZE);
static_assert(kWsaeProtoType == WSAEPROTOTYPE);
static_assert(kWsaeNoProtoOpt == WSAENOPROTOOPT);
static_assert(kWsaeProtoNoSupport == WSAEPROTONOSUPPORT);
static_assert(kWsaeSocktNoSupport == WSAESOCKTNOSUPPORT);
static_assert(kWsaeOpNotSupp == WSAEOPNOTSUPP);
static_assert(kWsaePfNoSupport == WSAEPFNOSUPPORT);
static_assert(kWsaeAfNoSupport == WSAEAFNOSUPPORT);
static_assert(kWsaeAddrInUse == WSAEADDRINUSE);
static_assert(kWsaeAddrNotAvail == WSAEADDRNOTAVAIL);
static_assert(kWsaeNetDown == WSAENETDOWN);
static_assert(kWsaeNetUnreach == WSAENETUNREACH);
static_assert(kWsaeNetReset == WSAENETRESET);
static_assert(kWsaeConnAborted == WSAECONNABORTED);
static_assert(kWsaeConnReset == WSAECONNRESET);
static_assert(kWsaeNoBufs == WSAENOBUFS);
static_assert(kWsaeIsConn == WSAEISCONN);
static_assert(kWsaeNotConn == WSAENOTCONN);
static_assert(kWsaeShutdown == WSAESHUTDOWN);
// From 10035 to 10065 the numbers run without a gap except for 10059, which has no constant here.
static_assert(kWsaeTimedOut == WSAETIMEDOUT);
static_assert(kWsaeConnRefused == WSAECONNREFUSED);
static_assert(kWsaeLoop == WSAELOOP);
static_assert(kWsaeNameTooLong == WSAENAMETOOLONG);
static_assert(kWsaeHostDown == WSAEHOSTDOWN);
static_assert(kWsaeHostUnreach == WSAEHOSTUNREACH);
// This and the next two concern Winsock's own start-up; the errno and resolver mappings name none
// of them.
static_assert(kWsaSysNotReady == WSASYSNOTREADY);
static_assert(kWsaVerNotSupported == WSAVERNOTSUPPORTED);
static_assert(kWsaNotInitialised == WSANOTINITIALISED);
static_assert(kWsaTypeNotFound == WSATYPE_NOT_FOUND);
// The last four are lookup results, 11001 to 11004; the POSIX backend derives them from
// getaddrinfo statuses.
static_assert(kWsaHostNotFound == WSAHOST_NOT_FOUND);
static_assert(kWsaTryAgain == WSATRY_AGAIN);
static_assert(kWsaNoRecovery == WSANO_RECOVERY);
// A constant added to winsock_numbers.h is checked only once it has a line here.
static_assert(kWsaNoData == WSANO_DATA);

}  // namespace tvbase::wsa
