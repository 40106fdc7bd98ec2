#include "connection/user_name.h"

#include <cstring>

#include "connection/result_codes.h"
#include "platform/platform.h"

namespace tvbase {

int fillUserName(ConnectionContext& context, const char* userName, UserNameFallback fallback) {
    return fillUserName(context, userName, fallback, &platform::getUserName);
}

int fillUserName(ConnectionContext& context, const char* userName, UserNameFallback fallback,
                 UserNameSource source) {
    if (userName != nullptr) {
        if (!copyText(context.userName, sizeof context.userName, userName)) {
            context.resultCode = rc::kUserNameTooLong;
            return 0;
        }
        return 1;
    }
    if (fallback == UserNameFallback::empty) return 1;
    char processUser[kProcessUserBufferSize] = {};
    uint32_t size = sizeof processUser;
    // The buffer is filled only on success; a failed call may have left anything
    // in it, so nothing of it is used then.
    if (source != nullptr && source(processUser, &size) &&
        std::memchr(processUser, 0, sizeof processUser) != nullptr) {
        std::memcpy(context.userName, processUser, std::strlen(processUser) + 1);
    } else {
        std::memcpy(context.userName, kUnknownUserName, std::strlen(kUnknownUserName) + 1);
    }
    return 1;
}

}  // namespace tvbase
