#include "result_text.h"

namespace tvbase::cli {

std::string describeResultCode(int32_t code) {
    switch (code) {
        case 0:
            return "no failure";
        case 1101:
            return "not a socket (the connection is closed or was never open)";
        case 1102:
            return "address not available";
        case 1103:
            return "address family not supported";
        case 1104:
            return "already connected";
        case 1105:
            return "timed out, or no address of the host could be connected";
        case 1106:
            return "connection refused: no server listens there";
        case 1107:
            return "network unreachable";
        case 1108:
            return "address in use";
        case 1109:
            return "a blocking call is in progress";
        case 1110:
            return "operation already in progress";
        case 1111:
            return "protocol not supported";
        case 1112:
            return "too many open sockets";
        case 1113:
            return "out of buffer space or memory in the network stack";
        case 1114:
            return "network is down";
        case 1115:
            return "message too long";
        case 1117:
            return "call interrupted";
        case 1118:
            return "not connected";
        case 1119:
            return "bad protocol option";
        case 1122:
            return "connection reset or aborted by the peer";
        case 1123:
            return "host not found, or the local machine's name cannot be read";
        case 1124:
            return "the connection accepted no bytes";
        case 1125:
            return "the server closed the connection";
        case 1126:
            return "Windows Sockets not started";
        case 1127:
            return "connection shut down";
        case 1128:
            return "network subsystem not ready";
        case 1129:
            return "Windows Sockets version not supported";
        case 1130:
            return "invalid Windows Sockets start-up request";
        case 1134:
            return "host unreachable, or no address data for the name";
        case 1202:
            return "out of memory for the list";
        case 3005:
            return "the server is too old to report its level";
        case 3011:
            return "sign-on refused (wrong user or password, or a limit of an old server)";
        case -1:
            return "the client edition cannot be read, or the server refused with status -1";
        case -5:
            return "the integrated sign-on plug-in (tvsspi) or its entry point is missing";
        case -18:
            return "an old server and a user name longer than 20 characters";
        case -31:
            return "the server's answer has an impossible length";
        case -32:
            return "the server's answer is longer than the client accepts";
        case -33:
            return "the user name is too long for the request";
        case -34:
            return "the server's list exceeds 32767 records";
        case -35:
            return "a text argument is too long for its field";
        case -36:
            return "the server's answer has no body where one is needed";
        case -37:
            return "a required argument is missing";
        // The resolver's own answers, passed on as Windows Sockets numbers on
        // every build.
        case 11001:
            return "host not found: the resolver knows no such name";
        case 11002:
            return "the name server did not answer; try again later";
        case 11003:
            return "the resolver failed and cannot recover";
        case 11004:
            return "the name is known but has no address";
        default:
            break;
    }
    if (code > 3000 && code < 3100)
        return "the server refused the request (status " + std::to_string(code - 3000) + ")";
    if (code >= 10000 && code < 12000) return "Windows Sockets error " + std::to_string(code);
    if (code < -2 && code > -1000)
        return "the integrated sign-on plug-in failed (result " + std::to_string(code + 2) + ")";
    return "the server refused the request (status " + std::to_string(code) + ")";
}

bool resolverFoundNothing(int32_t code) {
    return code == 11001 || code == 11004;
}

}  // namespace tvbase::cli
