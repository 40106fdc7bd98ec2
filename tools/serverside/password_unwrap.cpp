// Undoing a wrapped password. Written apart from the client's wrapping code (its
// own checksum, derivation and text decoding), so that a fault on one side shows
// up as a failed round trip instead of cancelling out.
#include "serverside/password_unwrap.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

#ifdef _WIN32
#include "wrap/des.h"
#else
#include <openssl/des.h>
#endif

namespace tvbase::serverside {
namespace {

using Block = uint8_t[8];

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kMaxPassword = 64;
constexpr size_t kMaxText = (kMaxPassword + 2 + 2) / 3 * 4;

// Secret bytes that wipe themselves however the function leaves.
template <size_t N>
struct Wiped {
    uint8_t bytes[N] = {};
    ~Wiped() { platform::secureZero(bytes, N); }
};

void encipher(const uint8_t* key, const uint8_t* in, uint8_t* out) {
#ifdef _WIN32
    tvbase::desCipherBlock(key, in, out, 0);
#else
    DES_cblock keyBlock;
    DES_cblock input;
    DES_cblock output;
    std::memcpy(keyBlock, key, 8);
    std::memcpy(input, in, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);
    DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
    std::memcpy(out, output, 8);
    platform::secureZero(&schedule, sizeof schedule);
    platform::secureZero(keyBlock, sizeof keyBlock);
    platform::secureZero(input, sizeof input);
    platform::secureZero(output, sizeof output);
#endif
}

// CBC checksum, last block zero-padded; an empty message leaves the chain alone.
void checksum(const uint8_t* key, const std::string& message, uint8_t* chain) {
    for (size_t offset = 0; offset < message.size(); offset += 8) {
        for (size_t i = 0; i < 8 && offset + i < message.size(); ++i) {
            chain[i] ^= static_cast<uint8_t>(message[offset + i]);
        }
        encipher(key, chain, chain);
    }
}

std::string textBeforeZero(const uint8_t* mac) {
    std::string text;
    for (int i = 0; i < 8 && mac[i] != 0; ++i) text += static_cast<char>(mac[i]);
    return text;
}

// From one text (the phrase, or the key text) to the start block and the key.
void derive(const std::string& text, uint8_t* startBlock, uint8_t* key) {
    Wiped<8> zero;
    Wiped<8> mac;
    checksum(zero.bytes, text, mac.bytes);
    std::string first = textBeforeZero(mac.bytes);
    Wiped<8> iv;
    Wiped<8> k;
    checksum(iv.bytes, first, k.bytes);  // first under the zero key
    checksum(k.bytes, text, iv.bytes);   // text under that, from zero
    checksum(iv.bytes, first, k.bytes);  // first again, continuing the chain
    std::memcpy(startBlock, iv.bytes, 8);
    std::memcpy(key, k.bytes, 8);
    platform::secureZero(first.data(), first.size());
}

std::string keyTextOf(const uint8_t* key) {
    // 8 bytes = 64 bits: ten full characters and one with two zero filler bits.
    std::string text;
    uint32_t bits = 0;
    int held = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | key[i];
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += kAlphabet[(bits >> held) & 63];
        }
    }
    text += kAlphabet[(bits << (6 - held)) & 63];
    return text;
}

int valueOf(char c) {
    const char* at = std::strchr(kAlphabet, c);
    return (c == '\0' || at == nullptr) ? -1 : static_cast<int>(at - kAlphabet);
}

}  // namespace

bool unwrapPassword(const char* keyPhrase, const char* wrappedText, std::string* password) {
    if (keyPhrase == nullptr || keyPhrase[0] == '\0' || wrappedText == nullptr ||
        password == nullptr) {
        return false;
    }
    const size_t textLength = std::strlen(wrappedText);
    // Three to 66 bytes give 4 to 88 characters; a remainder of one character
    // would carry fewer than 8 bits.
    if (textLength < 4 || textLength > kMaxText || textLength % 4 == 1) return false;

    Wiped<kMaxPassword + 2> bytes;
    size_t count = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < textLength; ++i) {
        const int value = valueOf(wrappedText[i]);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.bytes[count++] = static_cast<uint8_t>(bits >> held);
        }
    }
    // The bits left over are the filler; they carry nothing.

    Wiped<8> phraseIv;
    Wiped<8> phraseKey;
    std::string phrase = keyPhrase;
    derive(phrase, phraseIv.bytes, phraseKey.bytes);
    platform::secureZero(phrase.data(), phrase.size());
    std::string keyText = keyTextOf(phraseKey.bytes);
    Wiped<8> iv;
    Wiped<8> key;
    derive(keyText, iv.bytes, key.bytes);
    platform::secureZero(keyText.data(), keyText.size());

    Wiped<8> reg;
    std::memcpy(reg.bytes, iv.bytes, 8);
    for (size_t i = 0; i < count; ++i) {
        encipher(key.bytes, reg.bytes, reg.bytes);
        const uint8_t cipherByte = bytes.bytes[i];
        bytes.bytes[i] = static_cast<uint8_t>(cipherByte - reg.bytes[0]);
        reg.bytes[0] = cipherByte;
    }
    for (size_t i = 2; i < count; ++i) {
        if (bytes.bytes[i] == 0) return false;
    }
    password->assign(reinterpret_cast<const char*>(bytes.bytes + 2), count - 2);
    return true;
}

}  // namespace tvbase::serverside
