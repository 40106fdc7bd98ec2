// The wrapping's checksum, derivation and feedback encipherment against the same
// steps built from libcrypto's DES and its CBC checksum.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>

#include "serverside/password_unwrap.h"
#include "wrap/password_wrap.h"
#include "wrap/wrap_internal.h"

namespace tvbase {
namespace {

// The running value is passed in and out through chain: its 8 bytes start the CBC chaining and are
// then overwritten with the last cipher block. Empty data returns early and leaves chain as it
// was. A last block shorter than 8 bytes is padded with zeros by DES_cbc_cksum.
void opensslChecksum(const uint8_t* key, const std::string& data, uint8_t* chain) {
    if (data.empty()) return;
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, 8);
    DES_key_schedule schedule;
    // The unchecked form takes any 8 bytes as a key. The keys here are random or come from an
    // earlier checksum, so they seldom have the odd parity that the checking form demands.
    DES_set_key_unchecked(&keyBlock, &schedule);
    DES_cblock iv;
    std::memcpy(iv, chain, 8);
    DES_cblock out;
    DES_cbc_cksum(reinterpret_cast<const unsigned char*>(data.data()), &out,
                  static_cast<long>(data.size()), &schedule, &iv);
    std::memcpy(chain, out, 8);
}

// Derives a pair from one text by first making a second text out of its checksum. Each later pass
// is keyed by the output of the pass before it, so the order of the three calls is part of the
// result.
void opensslDerive(const std::string& text, uint8_t* iv, uint8_t* key) {
    uint8_t zero[8] = {};
    uint8_t mac[8] = {};
    opensslChecksum(zero, text, mac);
    // The checksum is read as a C string, so it ends at its first zero byte: 5A 31 00 7F... gives
    // two characters. A leading zero byte gives an empty string, and the passes over it then
    // change nothing.
    const std::string first(reinterpret_cast<const char*>(mac),
                            strnlen(reinterpret_cast<const char*>(mac), 8));
    std::memset(iv, 0, 8);
    std::memset(key, 0, 8);
    opensslChecksum(iv, first, key);
    opensslChecksum(key, text, iv);
    opensslChecksum(iv, first, key);
}

// Bytes run from 1 to 255. A zero byte would end the text early where it is passed on through
// c_str().
std::string randomText(std::mt19937& random, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(1 + random() % 255);
    return text;
}

TEST(WrapOracle, ChecksumMatchesLibcryptoForEveryLength) {
    std::mt19937 random(17);
    // Lengths up to 70 cover every remainder modulo 8, from a lone partial block to eight full
    // blocks and 6 bytes.
    for (size_t length = 1; length <= 70; ++length) {
        for (int trial = 0; trial < 20; ++trial) {
            uint8_t key[8];
            uint8_t start[8];
            for (int i = 0; i < 8; ++i) {
                key[i] = static_cast<uint8_t>(random());
                start[i] = static_cast<uint8_t>(random());
            }
            const std::string data = randomText(random, length);
            uint8_t ours[8];
            uint8_t theirs[8];
            std::memcpy(ours, start, 8);
            std::memcpy(theirs, start, 8);
            ASSERT_EQ(
                wrap::cbcMac(key, reinterpret_cast<const uint8_t*>(data.data()), length, ours), 0);
            opensslChecksum(key, data, theirs);
            ASSERT_EQ(std::memcmp(ours, theirs, 8), 0) << "length " << length;
        }
    }
}

TEST(WrapOracle, DerivationMatchesLibcrypto) {
    std::mt19937 random(23);
    for (int trial = 0; trial < 2000; ++trial) {
        // May be empty, which exercises the passes that leave their output unchanged; b has at
        // least one character.
        const std::string a = randomText(random, random() % 20);
        const std::string b = randomText(random, 1 + random() % 20);
        uint8_t iv[8];
        uint8_t key[8];
        ASSERT_EQ(wrap::deriveKeyPair(a.c_str(), b.c_str(), iv, key), 0);
        uint8_t expectedIv[8] = {};
        uint8_t expectedKey[8] = {};
        // The same three alternating passes as in opensslDerive, with a in the place of the
        // shortened checksum.
        opensslChecksum(expectedIv, a, expectedKey);
        opensslChecksum(expectedKey, b, expectedIv);
        opensslChecksum(expectedIv, a, expectedKey);
        ASSERT_EQ(std::memcmp(iv, expectedIv, 8), 0);
        ASSERT_EQ(std::memcmp(key, expectedKey, 8), 0);

        // The key text of b: the key of its own derivation, in text form.
        uint8_t phraseIv[8];
        uint8_t phraseKey[8];
        opensslDerive(b, phraseIv, phraseKey);
        // 8 bytes are 64 bits, which at 6 bits a character take 11 characters, plus the
        // terminator.
        char expectedText[12];
        ASSERT_EQ(wrap::encodeText64(phraseKey, 8, expectedText), 0);
        char keyText[13] = {};
        ASSERT_EQ(deriveKeyText(b.c_str(), keyText), 0);
        ASSERT_STREQ(keyText, expectedText);
    }
}

TEST(WrapOracle, FeedbackEncipherMatchesLibcrypto) {
    std::mt19937 random(29);
    for (int trial = 0; trial < 500; ++trial) {
        uint8_t key[8];
        uint8_t start[8];
        for (int i = 0; i < 8; ++i) {
            key[i] = static_cast<uint8_t>(random());
            start[i] = static_cast<uint8_t>(random());
        }
        const size_t count = 1 + random() % 66;
        uint8_t bytes[66];
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(random());
        uint8_t expected[66];
        std::memcpy(expected, bytes, count);

        DES_cblock keyBlock;
        std::memcpy(keyBlock, key, 8);
        DES_key_schedule schedule;
        DES_set_key_unchecked(&keyBlock, &schedule);
        DES_cblock reg;
        std::memcpy(reg, start, 8);
        // The whole register is enciphered for each byte, but only its first byte is used. It is
        // added modulo 256, not XORed: 250 + 10 gives 4. That 4 then replaces the register's first
        // byte, while the other seven stay as enciphered.
        for (size_t i = 0; i < count; ++i) {
            DES_cblock next;
            DES_ecb_encrypt(&reg, &next, &schedule, DES_ENCRYPT);
            std::memcpy(reg, next, 8);
            expected[i] = static_cast<uint8_t>(expected[i] + reg[0]);
            reg[0] = expected[i];
        }
        // Works in place, which is why expected was copied from bytes beforehand.
        ASSERT_EQ(wrap::feedbackEncipher(key, start, bytes, count), 0);
        ASSERT_EQ(std::memcmp(bytes, expected, count), 0) << "count " << count;
    }
    uint8_t b[1] = {7};
    const uint8_t k[8] = {};
    EXPECT_EQ(wrap::feedbackEncipher(nullptr, k, b, 1), -1);
    EXPECT_EQ(wrap::feedbackEncipher(k, nullptr, b, 1), -1);
    EXPECT_EQ(wrap::feedbackEncipher(k, k, nullptr, 1), -1);
    // The refused calls must return before writing to the buffer.
    EXPECT_EQ(b[0], 7);
}

}  // namespace
}  // namespace tvbase
