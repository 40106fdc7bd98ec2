/*
 * Translates POSIX failures into the Winsock numbers used across the platform layer. One switch
 * takes errno values from socket calls; the other takes getaddrinfo statuses and hands over to the
 * first when the status only says that errno holds the cause. Both work from their arguments alone
 * and neither read nor set errno, so the caller must pass the value it saved right after the
 * failing call.
 */
#include "platform/posix/winsock_errors.h"

#include <netdb.h>

#include <cerrno>

#include "platform/winsock_numbers.h"

namespace tvbase::platform {

// Several errno values share one Winsock number, so the mapping cannot be reversed: EMFILE and
// ENFILE both give 10024, EBADF and ENOTSOCK both give 10038.
int winsockFromErrno(int error) {
    switch (error) {
        case EINTR:
            return wsa::kWsaeIntr;
        case EBADF:
            return wsa::kWsaeNotSock;  // a closed handle is "not a socket" to Winsock
        case EACCES:
            return wsa::kWsaeAcces;
        case EFAULT:
            return wsa::kWsaeFault;
        case EINVAL:
            return wsa::kWsaeInval;
        case EMFILE:
            return wsa::kWsaeMFile;
        case ENFILE:
            return wsa::kWsaeMFile;
        // EWOULDBLOCK has no case of its own: on Linux it equals EAGAIN, and a second label with
        // the same value would not compile.
        case EAGAIN:
            return wsa::kWsaeWouldBlock;
        case EINPROGRESS:
            return wsa::kWsaeInProgress;
        case EALREADY:
            return wsa::kWsaeAlready;
        case ENOTSOCK:
            return wsa::kWsaeNotSock;
        case EDESTADDRREQ:
            return wsa::kWsaeDestAddrReq;
        case EMSGSIZE:
            return wsa::kWsaeMsgSize;
        case EPROTOTYPE:
            return wsa::kWsaeProtoType;
        case ENOPROTOOPT:
            return wsa::kWsaeNoProtoOpt;
        case EPROTONOSUPPORT:
            return wsa::kWsaeProtoNoSupport;
        case ESOCKTNOSUPPORT:
            return wsa::kWsaeSocktNoSupport;
        case EOPNOTSUPP:
            return wsa::kWsaeOpNotSupp;
        case EPFNOSUPPORT:
            return wsa::kWsaePfNoSupport;
        case EAFNOSUPPORT:
            return wsa::kWsaeAfNoSupport;
        case EADDRINUSE:
            return wsa::kWsaeAddrInUse;
        case EADDRNOTAVAIL:
            return wsa::kWsaeAddrNotAvail;
        case ENETDOWN:
            return wsa::kWsaeNetDown;
        case ENETUNREACH:
            return wsa::kWsaeNetUnreach;
        case ENETRESET:
            return wsa::kWsaeNetReset;
        case ECONNABORTED:
            return wsa::kWsaeConnAborted;
        case ECONNRESET:
            return wsa::kWsaeConnReset;
        case EPIPE:
            return wsa::kWsaeConnReset;  // the peer is gone; Winsock reports a reset
        case ENOBUFS:
            return wsa::kWsaeNoBufs;
        case EISCONN:
            return wsa::kWsaeIsConn;
        case ENOTCONN:
            return wsa::kWsaeNotConn;
        case ESHUTDOWN:
            return wsa::kWsaeShutdown;
        case ETIMEDOUT:
            return wsa::kWsaeTimedOut;
        case ECONNREFUSED:
            return wsa::kWsaeConnRefused;
        case ELOOP:
            return wsa::kWsaeLoop;
        case ENAMETOOLONG:
            return wsa::kWsaeNameTooLong;
        case EHOSTDOWN:
            return wsa::kWsaeHostDown;
        case EHOSTUNREACH:
            return wsa::kWsaeHostUnreach;
        case ENOMEM:
            return wsa::kWsaNotEnoughMemory;
        default:
            // Unlisted values pass through unchanged, so 0 stays 0 and a caller can still receive
            // a raw errno number.
            return error;
    }
}

// Call only after a failed lookup: a status of 0 matches no case and would come out as 11003.
// savedErrno matters for EAI_SYSTEM alone.
int winsockFromResolverError(int status, int savedErrno) {
    switch (status) {
        case EAI_NONAME:
            return wsa::kWsaHostNotFound;
#ifdef EAI_NODATA
        // Some C libraries do not define this status, hence the guard.
        case EAI_NODATA:
            return wsa::kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return wsa::kWsaNoData;
#endif
        case EAI_AGAIN:
            return wsa::kWsaTryAgain;
        case EAI_FAIL:
            return wsa::kWsaNoRecovery;
        case EAI_MEMORY:
            return wsa::kWsaNotEnoughMemory;
        case EAI_FAMILY:
            return wsa::kWsaeAfNoSupport;
        case EAI_SOCKTYPE:
            return wsa::kWsaeSocktNoSupport;
        case EAI_SERVICE:
            return wsa::kWsaTypeNotFound;
        case EAI_BADFLAGS:
            return wsa::kWsaeInval;
        case EAI_SYSTEM:
            return winsockFromErrno(savedErrno);
        default:
            return wsa::kWsaNoRecovery;
    }
}

}  // namespace tvbase::platform
