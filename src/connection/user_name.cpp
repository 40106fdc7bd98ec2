#include "connection/user_name.h"

#include <cstring>

#include "connection/result_codes.h"
#include "platform/platform.h"

namespace tvbase {

bool fillUserName(ConnectionContext& context, const char* userName, UserNameFallback fallback,
                  UserNameSource source) {
    if (userName != nullptr) {
        if (!copyText(context.userName, sizeof context.userName, userName)) {
            context.resultCode = rc::kUserNameTooLong;
            return false;
        }
        return true;
    }
    // The empty fallback writes nothing, so the name is empty only if the context came in
    // zero-filled.
    if (fallback == UserNameFallback::processUser) {
        writeProcessUserName(context.userName, sizeof context.userName, source);
    }
    return true;
}

void writeProcessUserName(char* name, uint32_t size, UserNameSource source) {
    char processUser[kProcessUserBufferSize] = {};
    uint32_t length = sizeof processUser;
    // The buffer is filled only on success; a failed call may have left anything
    // in it, so nothing of it is used then.
    const char* chosen = source != nullptr && source(processUser, &length) &&
                                 std::memchr(processUser, 0, sizeof processUser) != nullptr
                             ? processUser
                             : kUnknownUserName;
    const size_t chosenLength = std::strlen(chosen);
    // The strict comparison keeps room for the NUL: "SSPI" needs a size of at least 5. A longer
    // name leaves the destination untouched.
    if (chosenLength < size) std::memcpy(name, chosen, chosenLength + 1);
}

// Returns a reference, so assigning to the call's result replaces the one pointer that
// processUserNameSource reads afresh each time.
UserNameSource& userNameStandIn() {
    static UserNameSource standIn = nullptr;
    return standIn;
}

UserNameSource processUserNameSource() {
    const UserNameSource standIn = userNameStandIn();
    return standIn != nullptr ? standIn : &platform::getUserName;
}

void resetConnectionState() {
    userNameStandIn() = nullptr;
}

}  // namespace tvbase
