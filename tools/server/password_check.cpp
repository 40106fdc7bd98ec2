#include "password_check.h"

#include <cstddef>

#ifdef TVBASE_SERVER_PASSWORD_CHECK
#include "serverside/password_unwrap.h"
#endif

namespace tvbase::server {

namespace {

// Compares in time that depends on the lengths only, not on where they differ.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace

bool passwordCheckAvailable() {
#ifdef TVBASE_SERVER_PASSWORD_CHECK
    return true;
#else
    return false;
#endif
}

bool wrappedPasswordMatches(const std::string& keyPhrase, const std::string& wrappedText,
                            const std::string& expected) {
    if (keyPhrase.empty() || wrappedText.empty() || expected.empty()) return false;
#ifdef TVBASE_SERVER_PASSWORD_CHECK
    std::string password;
    const bool unwrapped =
        tvbase::serverside::unwrapPassword(keyPhrase.c_str(), wrappedText.c_str(), &password);
    const bool matches = unwrapped && sameText(password, expected);
    wipe(password);
    return matches;
#else
    (void)sameText;
    (void)wipe;
    return false;
#endif
}

}  // namespace tvbase::server
