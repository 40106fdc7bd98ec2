// Key derivation and password wrapping. The server undoes every step, so the
// order of the checksum passes, the text alphabet and the bit order are fixed
// by the wire contract; nothing here may be "improved" without the server.
#include "wrap/password_wrap.h"

#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "wrap/des.h"
#include "wrap/wrap_internal.h"

namespace tvbase::wrap {
namespace {

constexpr size_t kMaxPasswordBytes = 64;
constexpr size_t kSaltBytes = 2;

// The generator's state at load time; every draw moves it on and it is never reset.
uint8_t saltState[8] = {0x3A, 0xC5, 0x6E, 0x91, 0x0D, 0xB7, 0x52, 0xE8};
std::mutex saltMutex;

// Length of a text, stopping at limit + 1 so that an unterminated or very long
// password is measured no further than needed to refuse it.
size_t boundedLength(const char* text, size_t limit) {
    size_t length = 0;
    while (length <= limit && text[length] != '\0') ++length;
    return length;
}

void encodeWithFiller(const uint8_t* bytes, size_t count, uint8_t filler, char* output) {
    size_t out = 0;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        output[out++] = kTextAlphabet[b0 >> 2];
        output[out++] = kTextAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[out++] = kTextAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        output[out++] = kTextAlphabet[b2 & 63];
    }
    if (count - i == 1) {
        const uint8_t b0 = bytes[i];
        output[out++] = kTextAlphabet[b0 >> 2];
        output[out++] = kTextAlphabet[((b0 & 3) << 4) | (filler & 15)];
    } else if (count - i == 2) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1];
        output[out++] = kTextAlphabet[b0 >> 2];
        output[out++] = kTextAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        output[out++] = kTextAlphabet[((b1 & 15) << 2) | (filler & 3)];
    }
    output[out] = '\0';
}

// Both derivations: checksum the text, then run it and its checksum's text through
// deriveKeyPair. The caller wipes derivedIv and derivedKey.
void deriveFromText(const char* text, uint8_t* derivedIv, uint8_t* derivedKey) {
    const uint8_t zeroKey[8] = {};
    uint8_t mac[8] = {};
    cbcMac(zeroKey, reinterpret_cast<const uint8_t*>(text), std::strlen(text), mac);
    char first[9];
    macText(mac, first);
    deriveKeyPair(first, text, derivedIv, derivedKey);
    platform::secureZero(mac, sizeof mac);
    platform::secureZero(first, sizeof first);
}

}  // namespace

int32_t cbcMac(const uint8_t* key, const uint8_t* data, size_t length, uint8_t* chainValue) {
    if (key == nullptr || data == nullptr || chainValue == nullptr || length == 0) return -1;
    DesKeySchedule schedule;
    desMakeSchedule(key, 0, &schedule);
    uint8_t r[8];
    std::memcpy(r, chainValue, sizeof r);
    size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        for (int i = 0; i < 8; ++i) r[i] ^= data[offset + i];
        desCipherScheduled(&schedule, r, r);
    }
    if (offset < length) {
        // The zero padding of the last block leaves the rest of R as it is.
        for (size_t i = 0; offset + i < length; ++i) r[i] ^= data[offset + i];
        desCipherScheduled(&schedule, r, r);
    }
    std::memcpy(chainValue, r, sizeof r);
    platform::secureZero(r, sizeof r);
    platform::secureZero(&schedule, sizeof schedule);
    return 0;
}

void macText(const uint8_t* mac, char* text) {
    size_t i = 0;
    for (; i < 8 && mac[i] != 0; ++i) text[i] = static_cast<char>(mac[i]);
    text[i] = '\0';
}

int32_t deriveKeyPair(const char* firstText, const char* secondText, uint8_t* derivedIv,
                      uint8_t* derivedKey) {
    if (firstText == nullptr || secondText == nullptr || derivedIv == nullptr ||
        derivedKey == nullptr) {
        return -1;
    }
    const auto* a = reinterpret_cast<const uint8_t*>(firstText);
    const auto* b = reinterpret_cast<const uint8_t*>(secondText);
    const size_t aLength = std::strlen(firstText);
    const size_t bLength = std::strlen(secondText);
    uint8_t iv[8] = {};
    uint8_t key[8] = {};
    // An empty text leaves its chain value as it is (cbcMac's -1), which the
    // derivation relies on.
    cbcMac(iv, a, aLength, key);
    cbcMac(key, b, bLength, iv);
    cbcMac(iv, a, aLength, key);
    std::memcpy(derivedIv, iv, sizeof iv);
    std::memcpy(derivedKey, key, sizeof key);
    platform::secureZero(iv, sizeof iv);
    platform::secureZero(key, sizeof key);
    return 0;
}

int32_t encodeText64(const uint8_t* bytes, size_t count, char* output) {
    if (output == nullptr || (bytes == nullptr && count != 0)) return -1;
    encodeWithFiller(bytes, count, 0, output);
    return 0;
}

int32_t encodeText64Filled(const uint8_t* bytes, size_t count, char* output) {
    if (output == nullptr || (bytes == nullptr && count != 0)) return -1;
    const uint8_t filler = (count % 3) != 0 ? nextSaltByte() : 0;
    encodeWithFiller(bytes, count, filler, output);
    return 0;
}

uint8_t nextSaltByte() {
    const auto seconds = static_cast<uint32_t>(platform::calendarSeconds());
    // The routine's own address: constant within a process, different between
    // processes that load the library at different places.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&nextSaltByte));
    std::lock_guard<std::mutex> lock(saltMutex);
    for (int i = 0; i < 4; ++i) {
        saltState[i] ^= static_cast<uint8_t>(seconds >> (24 - 8 * i));
        saltState[4 + i] ^= static_cast<uint8_t>(address >> (24 - 8 * i));
    }
    desCipherBlock(saltState, saltState, saltState, 0);
    return saltState[0];
}

int32_t feedbackEncipher(const uint8_t* key, const uint8_t* startBlock, uint8_t* bytes,
                         size_t count) {
    if (key == nullptr || startBlock == nullptr || bytes == nullptr) return -1;
    uint8_t r[8];
    std::memcpy(r, startBlock, sizeof r);
    for (size_t i = 0; i < count; ++i) {
        desCipherBlock(key, r, r, 0);
        const auto c = static_cast<uint8_t>(bytes[i] + r[0]);
        bytes[i] = c;
        r[0] = c;
    }
    platform::secureZero(r, sizeof r);
    return 0;
}

void snapshotSaltState(uint8_t* state) {
    std::lock_guard<std::mutex> lock(saltMutex);
    std::memcpy(state, saltState, sizeof saltState);
}

}  // namespace tvbase::wrap

namespace tvbase {

int32_t deriveKeyText(const char* keyPhrase, char* output) {
    if (keyPhrase == nullptr || keyPhrase[0] == '\0' || output == nullptr) return -1;
    uint8_t iv[8];
    uint8_t key[8];
    wrap::deriveFromText(keyPhrase, iv, key);
    wrap::encodeText64(key, sizeof key, output);
    platform::secureZero(iv, sizeof iv);
    platform::secureZero(key, sizeof key);
    return 0;
}

int32_t wrapPassword(const char* keyText, const char* password, char* output) {
    if (keyText == nullptr || keyText[0] == '\0' || password == nullptr || output == nullptr) {
        return -1;
    }
    const size_t length = wrap::boundedLength(password, wrap::kMaxPasswordBytes);
    if (length == 0 || length > wrap::kMaxPasswordBytes) return -1;

    uint8_t iv[8];
    uint8_t key[8];
    wrap::deriveFromText(keyText, iv, key);

    uint8_t working[wrap::kSaltBytes + wrap::kMaxPasswordBytes];
    working[0] = wrap::nextSaltByte();
    working[1] = wrap::nextSaltByte();
    std::memcpy(working + wrap::kSaltBytes, password, length);
    const size_t count = wrap::kSaltBytes + length;
    wrap::feedbackEncipher(key, iv, working, count);
    wrap::encodeText64Filled(working, count, output);

    platform::secureZero(working, sizeof working);
    platform::secureZero(iv, sizeof iv);
    platform::secureZero(key, sizeof key);
    return 0;
}

}  // namespace tvbase
