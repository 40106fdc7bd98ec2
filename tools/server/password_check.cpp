#include "password_check.h"

#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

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

std::atomic<unsigned long> attempts{0};

// Unwraps into *password (wiped by the caller); false when it does not unwrap.
bool unwrap(const std::string& keyPhrase, const std::string& wrappedText, std::string* password) {
    ++attempts;
#ifdef TVBASE_SERVER_PASSWORD_CHECK
    return tvbase::serverside::unwrapPassword(keyPhrase.c_str(), wrappedText.c_str(), password);
#else
    (void)keyPhrase;
    (void)wrappedText;
    (void)password;
    return false;
#endif
}

// crypt_r's state is large (about 32 KiB): from the heap, wiped after use.
struct CryptState {
    crypt_data data;
};

std::optional<std::string> cryptText(const std::string& phrase, const std::string& setting) {
    auto state = std::make_unique<CryptState>();
    std::memset(&state->data, 0, sizeof state->data);
    const char* result = crypt_r(phrase.c_str(), setting.c_str(), &state->data);
    std::optional<std::string> out;
    // A failure is NULL or a text starting with "*", never a valid hash.
    if (result != nullptr && result[0] != '*') out = std::string(result);
    volatile unsigned char* p = reinterpret_cast<unsigned char*>(&state->data);
    for (size_t i = 0; i < sizeof state->data; ++i) p[i] = 0;
    return out;
}

}  // namespace

unsigned long unwrapAttempts() {
    return attempts.load();
}

bool isUsableHash(const std::string& storedHash) {
    if (storedHash.size() < 3 || storedHash[0] != '$') return false;
    // Hashing anything under a whole hash gives a text of its form: the same
    // method and salt, a hash part of the same length. A bare salt setting
    // or a cut hash gives another length.
    const std::optional<std::string> check = cryptText("", storedHash);
    if (!check || check->size() != storedHash.size()) return false;
    const size_t saltEnd = check->rfind('$');
    return saltEnd != std::string::npos && check->compare(0, saltEnd, storedHash, 0, saltEnd) == 0;
}

std::string standInHash(const std::vector<std::string>& storedHashes) {
    std::string strongest;
    std::chrono::steady_clock::duration longest{};
    std::vector<std::string> timed;
    for (const std::string& hash : storedHashes) {
        const size_t saltEnd = hash.rfind('$');
        if (saltEnd == std::string::npos || !isUsableHash(hash)) continue;
        const std::string setting = hash.substr(0, saltEnd);
        if (std::find(timed.begin(), timed.end(), setting) != timed.end()) continue;
        timed.push_back(setting);
        const auto start = std::chrono::steady_clock::now();
        (void)cryptText("stand-in", hash);
        const auto spent = std::chrono::steady_clock::now() - start;
        if (strongest.empty() || spent > longest) {
            strongest = hash;
            longest = spent;
        }
    }
    if (strongest.empty()) return {};
    // A password nobody knows: random bytes, never kept.
    std::random_device random;
    std::string secret(24, '\0');
    for (char& c : secret) c = static_cast<char>('!' + random() % 90);
    std::string standIn = cryptText(secret, strongest).value_or(std::string());
    wipe(secret);
    return standIn;
}

std::string hashPassword(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    return cryptText(password, salt).value_or(std::string());
}

bool wrappedPasswordMatchesHash(const std::string& keyPhrase, const std::string& wrappedText,
                                const std::string& storedHash) {
    if (keyPhrase.empty() || wrappedText.empty() || storedHash.empty()) return false;
    std::string password;
    const bool unwrapped = unwrap(keyPhrase, wrappedText, &password);
    // Hashed also when the unwrap failed, so both cost the same.
    const std::optional<std::string> hashed = cryptText(password, storedHash);
    wipe(password);
    return unwrapped && hashed && sameText(*hashed, storedHash);
}

bool passwordCheckAvailable() {
#ifdef TVBASE_SERVER_PASSWORD_CHECK
    return true;
#else
    return false;
#endif
}

bool wrappedPasswordMatches(const std::string& keyPhrase, const std::string& wrappedText,
                            const std::string& expected, const std::string& costHash) {
    if (keyPhrase.empty() || wrappedText.empty() || expected.empty()) return false;
    std::string password;
    const bool unwrapped = unwrap(keyPhrase, wrappedText, &password);
    const bool matches = unwrapped && sameText(password, expected);
    if (!costHash.empty()) {
        std::optional<std::string> spent = cryptText(password, costHash);
        if (spent) wipe(*spent);
    }
    wipe(password);
    return matches;
}

}  // namespace tvbase::server
