// The process user's name for an integrated sign-on that names nobody.
#include <cstring>

#include "signon/signon.h"

namespace tvbase::signon {

namespace {

// The size the Windows call is made with: longer names are not taken.
constexpr uint32_t kUserNameBuffer = 40;
constexpr const char* kFallbackName = "SSPI";

UserNameSource gSourceForTests = nullptr;

}  // namespace

void setUserNameSourceForTests(UserNameSource source) {
    gSourceForTests = source;
}

void processUserName(char* name, uint32_t size) {
    char buffer[kUserNameBuffer] = {};
    uint32_t length = sizeof buffer;
    const bool ok =
        gSourceForTests ? gSourceForTests(buffer, &length) : platform::getUserName(buffer, &length);
    const char* chosen = ok && memchr(buffer, 0, sizeof buffer) != nullptr ? buffer : kFallbackName;
    const size_t chosenLength = std::strlen(chosen);
    if (chosenLength < size) std::memcpy(name, chosen, chosenLength + 1);
}

}  // namespace tvbase::signon
