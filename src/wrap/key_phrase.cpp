// The wrapping key phrase is a setting of the deployment, shared with the server;
// it is never compiled in and never written anywhere by the library.
#include <cstring>

#include "platform/platform.h"
#include "wrap/password_wrap.h"

namespace tvbase {
namespace {

constexpr const char* kEnvironmentName = "TVBASE_WRAPPING_KEY_PHRASE";
constexpr const char* kProfileKey = "WrappingKeyPhrase";

// The phrase a program chose to hold (holdWrappingKeyPhrase): written once
// before any thread, only read after.
struct HeldPhrase {
    bool held = false;
    char value[256] = {};
};
HeldPhrase& heldPhrase() {
    static HeldPhrase phrase;
    return phrase;
}

}  // namespace

bool holdWrappingKeyPhrase() {
    HeldPhrase& phrase = heldPhrase();
    if (!phrase.held) {
        readWrappingKeyPhrase(phrase.value, sizeof phrase.value);
        phrase.held = true;
        platform::removeEnvironmentVariable(kEnvironmentName);
    }
    return phrase.value[0] != '\0';
}

bool holdWrappingKeyPhrase(const char* phrase) {
    HeldPhrase& held = heldPhrase();
    const size_t length = phrase != nullptr ? std::strlen(phrase) : 0;
    if (length >= sizeof held.value) return false;
    std::memcpy(held.value, phrase, length);
    held.value[length] = '\0';
    held.held = true;
    return length > 0;
}

void readWrappingKeyPhrase(char* output, uint32_t size) {
    if (output == nullptr || size == 0) return;
    output[0] = '\0';
    const HeldPhrase& phrase = heldPhrase();
    if (phrase.held) {
        const size_t length = std::strlen(phrase.value);
        if (length < size) std::memcpy(output, phrase.value, length + 1);
        return;
    }
    // Far more room than a phrase needs, so that a value that fills it can be told
    // apart from one that was cut.
    char value[256];
    value[0] = '\0';
    bool found =
        platform::getEnvironmentVariable(kEnvironmentName, value, sizeof value) && value[0] != '\0';
    if (!found) {
        const uint32_t copied =
            platform::getPrivateProfileString(platform::kProfileSection, kProfileKey, "", value,
                                              sizeof value, platform::kProfileFile);
        found = copied > 0 && copied < sizeof value - 1;
    }
    const size_t length = found ? std::strlen(value) : 0;
    // A phrase that does not fit is no phrase: a cut one would derive the wrong key.
    if (found && length < size) std::memcpy(output, value, length + 1);
    platform::secureZero(value, sizeof value);
}

}  // namespace tvbase
