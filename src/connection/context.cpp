#include "connection/context.h"

#include <cstring>

#include "connection/result_codes.h"

namespace tvbase {

void mapServerStatus(ConnectionContext& context, int16_t status) {
    switch (status) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case 20:
        case 91:
        case 92:
        case 93:
        case 98:
        case 99:
            context.resultCode = rc::kServerStatusBase + status;
            break;
        default:
            context.resultCode = status;
            break;
    }
}

namespace {

bool labelIs(const ConnectionContext& context, const char* label) {
    return std::strcmp(context.failedCall, label) == 0;
}

int32_t socketCode(const ConnectionContext& context, int error) {
    switch (error) {
        case 8:
            return 1113;
        case 1125:
            return 1125;
        case 10004:
            return 1117;
        // WSAEINVAL means a bad start-up request only for "startup"; for every other
        // call (the listed ones and the unlisted "send" and "closesocket") the
        // number stands as it is.
        case 10022:
            return labelIs(context, call::kStartup) ? 1130 : 10022;
        case 10024:
            return 1112;
        // WSAEWOULDBLOCK is kept as it is whatever the call; it is non-zero and
        // not 3005, which is all callers rely on.
        case 10035:
            return 10035;
        case 10036:
            return 1109;
        case 10037:
            return 1110;
        case 10038:
            return 1101;
        case 10040:
            return 1115;
        case 10042:
            return 1119;
        case 10043:
            return 1111;
        case 10047:
            return 1103;
        case 10048:
            return 1108;
        case 10049:
            return 1102;
        case 10050:
            return 1114;
        case 10051:
            return 1107;
        case 10053:
            return 1122;
        case 10054:
            return 1122;
        case 10055:
            return 1113;
        case 10056:
            return 1104;
        case 10057:
            return 1118;
        case 10058:
            return 1127;
        case 10060:
            return 1105;
        case 10061:
            return 1106;
        case 10065:
            return 1134;
        case 10091:
            return 1128;
        case 10092:
            return 1129;
        case 10093:
            return 1126;
        case 11001:
            return 1123;
        case 11002:
            return 1123;
        case 11003:
            return 1134;
        case 11004:
            return 1134;
        default:
            return static_cast<int16_t>(error);
    }
}

}  // namespace

void mapSocketError(ConnectionContext& context, int errorNumber) {
    context.resultCode = socketCode(context, errorNumber);
}

void recordSocketFailure(ConnectionContext& context, const char* label, int errorNumber) {
    std::memset(context.failedCall, 0, sizeof context.failedCall);
    std::memcpy(context.failedCall, label, std::strlen(label));
    mapSocketError(context, errorNumber);
}

bool copyText(char* field, int capacity, const char* text) {
    const size_t length = strnlen(text, static_cast<size_t>(capacity));
    if (length >= static_cast<size_t>(capacity)) return false;
    std::memcpy(field, text, length + 1);
    return true;
}

}  // namespace tvbase
