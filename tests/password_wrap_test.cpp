// Key derivation and password wrapping: the text form, the checksum and the
// derivation rules, the salt generator's draws, the failure cases, and the round
// trip through the server's independent unwrapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/profile_file.h"

#include "platform/platform.h"
#include "serverside/password_unwrap.h"
#include "wrap/des.h"
#include "wrap/password_wrap.h"
#include "wrap/wrap_internal.h"

namespace tvbase {
namespace {

// Checks password wrapping by working out each result a second time from single DES blocks and bit
// shifts, then comparing. The helpers decode text, undo the cipher feedback and replay the salt
// generator from a copy of its 8-byte state. Where draws matter, a test copies the state, reads
// the clock, makes the call, reads both again and asks advancedBy whether a given number of draws
// within those seconds explains the change. That holds only while nothing else draws from the same
// state between the two copies.
const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Position in the alphabet, so '.' is 0, '/' is 1, 'A' is 12 and 'z' is 63; -1 for a character
// outside it.
int valueOf(char c) {
    const char* at = std::strchr(kAlphabet, c);
    // strchr also finds the terminator, so without the first condition '\0' would count as 64.
    return (c == '\0' || at == nullptr) ? -1 : static_cast<int>(at - kAlphabet);
}

// The array sits in a struct so that a state can be returned and passed by value; advancedBy
// relies on this to try draws on copies.
struct SaltState {
    uint8_t bytes[8];
};

SaltState snapshot() {
    SaltState s;
    wrap::snapshotSaltState(s.bytes);
    return s;
}

// One draw as the generator makes it, written out from its description.
void applyDraw(uint8_t* state, uint32_t seconds) {
    // The generator mixes in the address of its own function, cut to 32 bits. The replay therefore
    // only matches inside the same process, as the address may differ from one run to the next.
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&wrap::nextSaltByte));
    // Both values go in with the high byte first: seconds 0x01020304 changes state[0] by 0x01 and
    // state[3] by 0x04, and the address does the same to bytes 4 to 7.
    for (int i = 0; i < 4; ++i) {
        state[i] ^= static_cast<uint8_t>(seconds >> (24 - 8 * i));
        state[4 + i] ^= static_cast<uint8_t>(address >> (24 - 8 * i));
    }
    // The mixed state is key, input and output of the same call. A failed ASSERT only leaves this
    // helper, not the test that called it.
    ASSERT_EQ(desCipherBlock(state, state, state, 0), 0);
}

// True when after is before moved on by exactly draws draws, each made in some
// second from first to last (the clock only moves forward). drawn, when given,
// receives the byte each of those draws gave, in order.
bool advancedBy(SaltState before, const SaltState& after, int draws, int64_t first, int64_t last,
                std::vector<uint8_t>* drawn = nullptr) {
    // With no draws left only the states are compared and the times are ignored, which is why
    // callers expecting no draw may pass 0 for both.
    if (draws == 0) return std::memcmp(before.bytes, after.bytes, 8) == 0;
    for (int64_t t = first; t <= last; ++t) {
        SaltState next = before;
        applyDraw(next.bytes, static_cast<uint32_t>(t));
        // The search goes on from t, not from first, because a later draw cannot have an earlier
        // second. With two possible seconds and three draws this tries at most 4 sequences instead
        // of 8.
        if (advancedBy(next, after, draws - 1, t, last, drawn)) {
            // Bytes are added only on the way back from a full match, last draw first, so
            // inserting at the front leaves them in draw order and failed attempts leave nothing
            // behind.
            if (drawn != nullptr) drawn->insert(drawn->begin(), next.bytes[0]);
            return true;
        }
    }
    // Also reached when last is before first, as after a clock set back during the test.
    return false;
}

// The area takes 127 characters and the terminator, which is enough for at most 95 bytes (760
// bits, 127 characters).
std::string encode(const std::vector<uint8_t>& bytes) {
    char out[128];
    EXPECT_EQ(wrap::encodeText64(bytes.data(), bytes.size(), out), 0);
    return out;
}

// The area starts zeroed, so a refused derivation gives an empty string instead of stray bytes.
// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
std::string keyTextOf(const char* phrase) {
    char out[13] = {};
    EXPECT_EQ(deriveKeyText(phrase, out), 0);
    return out;
}

// Every byte a wrapped text enciphers, salt included, under the key pair derived
// from keyText: the text decoded and the feedback steps undone, written out here
// rather than taken from either side's unwrapping.
std::vector<uint8_t> plainBytesOf(const std::string& keyText, const char* wrapped) {
    const uint8_t zero[8] = {};
    uint8_t mac[8] = {};
    // First pass: the checksum of the key text under the zero key. Its text up to the first zero
    // byte becomes the first input of deriveKeyPair, and the key text itself the second.
    EXPECT_EQ(
        wrap::cbcMac(zero, reinterpret_cast<const uint8_t*>(keyText.data()), keyText.size(), mac),
        0);
    char first[9];
    wrap::macText(mac, first);
    uint8_t iv[8];
    uint8_t key[8];
    EXPECT_EQ(wrap::deriveKeyPair(first, keyText.c_str(), iv, key), 0);
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int held = 0;
    for (const char* at = wrapped; *at != '\0'; ++at) {
        // Six bits come in per character and a byte goes out once eight are held. For "MK7X", M is
        // 24 and K is 22, 011000 010110: the top eight bits give 0x61, 'a', and four stay held.
        // Older bits drift out of the top of the word and do no harm, since the cast keeps only
        // the wanted byte. Up to seven bits left at the end are filler and are dropped.
        bits = (bits << 6) | static_cast<uint32_t>(valueOf(*at) & 63);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    uint8_t reg[8];
    // The feedback register starts as the derived iv and is enciphered once for each byte of the
    // text.
    std::memcpy(reg, iv, 8);
    for (uint8_t& b : bytes) {
        EXPECT_EQ(desCipherBlock(key, reg, reg, 0), 0);
        const uint8_t cipherByte = b;
        // The subtraction wraps modulo 256: cipher byte 0x10 with register byte 0xF0 gives 0x20.
        b = static_cast<uint8_t>(cipherByte - reg[0]);
        // The cipher byte, saved before b was overwritten, replaces only the first register byte;
        // the other seven stay as the last enciphering left them. Putting the plain byte here
        // would spoil all the bytes after it.
        reg[0] = cipherByte;
    }
    return bytes;
}

// ---- The text form ----------------------------------------------------------------

TEST(TextForm, KnownEncodings) {
    // Three bytes give four characters, one left over gives two and two left over give three, with
    // no padding sign. For 'a', 0x61, the bits 011000 are 24, 'M', and the remaining 01 with four
    // zero bits is 16, 'E'. The last row packs the values 0 to 7 in turn.
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{'a', 'b', 'c'}, "MK7X"},
        {{'a', 'b'}, "MK6"},
        {{'a'}, "ME"},
        {{}, ""},
        {{'M', 'a', 'n'}, "HK3i"},  // "TWFu" in the common base64 alphabet
        {{0, 0, 0}, "...."},
        {{0xFF, 0xFF, 0xFF}, "zzzz"},
        {{0xFF}, "zk"},
        {{0xFF, 0xFF}, "zzw"},
        {{'a', 'b', 'c', 'a', 'b', 'c', 'a'}, "MK7XMK7XME"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "./012345"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.bytes), c.text);
}

TEST(TextForm, NullPointersWriteNothing) {
    const uint8_t bytes[3] = {1, 2, 3};
    char out[8] = "xxxxxxx";
    EXPECT_EQ(wrap::encodeText64(nullptr, 3, out), -1);
    EXPECT_EQ(wrap::encodeText64(bytes, 3, nullptr), -1);
    const SaltState before = snapshot();
    // One byte would leave four bits to fill, so a draw would be due if the pointers were
    // accepted; the state must still be untouched.
    EXPECT_EQ(wrap::encodeText64Filled(nullptr, 1, out), -1);
    EXPECT_EQ(wrap::encodeText64Filled(bytes, 1, nullptr), -1);
    EXPECT_STREQ(out, "xxxxxxx");
    EXPECT_TRUE(advancedBy(before, snapshot(), 0, 0, 0));
}

TEST(TextForm, FilledFormDrawsOnceOnlyWhenBitsAreSpare) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (size_t count = 1; count <= 12; ++count) {
        std::vector<uint8_t> bytes(count);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        const std::string plain = encode(bytes);
        char out[32];
        const SaltState before = snapshot();
        // The clock is read on both sides of the call, so the second used by the draw lies between
        // t0 and t1 even when the clock ticks in between.
        const int64_t t0 = platform::calendarSeconds();
        ASSERT_EQ(wrap::encodeText64Filled(bytes.data(), count, out), 0);
        const int64_t t1 = platform::calendarSeconds();
        const SaltState after = snapshot();
        // One byte over a group puts 8 bits into two characters (12 bits), leaving 4; two bytes
        // put 16 into three (18 bits), leaving 2; whole groups leave none.
        const int spare = count % 3 == 1 ? 4 : count % 3 == 2 ? 2 : 0;
        EXPECT_TRUE(advancedBy(before, after, spare == 0 ? 0 : 1, t0, t1)) << count;
        ASSERT_EQ(std::strlen(out), plain.size());
        // Everything but the filler bits equals the plain form.
        EXPECT_EQ(std::string(out, plain.size() - 1), plain.substr(0, plain.size() - 1));
        const int last = valueOf(out[plain.size() - 1]);
        const int plainLast = valueOf(plain.back());
        // The filler takes the low bits of the last character. With 4 spare bits, a plain 'E' (16)
        // and a drawn byte 0x2B (low bits 11) give 27, 'P'. With none spare the mask is 0 and the
        // character must equal the plain one.
        const int mask = (1 << spare) - 1;
        EXPECT_EQ(last & ~mask, plainLast) << count;
        EXPECT_EQ(last & mask, after.bytes[0] & mask) << count;
    }
}

// ---- The checksum -------------------------------------------------------------------

TEST(Checksum, ThirteenBytesAreOneFullAndOnePaddedBlock) {
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const uint8_t start[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char* text = "ABCDEFGHIJKLM";
    uint8_t expected[8];
    std::memcpy(expected, start, 8);
    for (int i = 0; i < 8; ++i) expected[i] ^= static_cast<uint8_t>(text[i]);
    ASSERT_EQ(desCipherBlock(key, expected, expected, 0), 0);
    // Thirteen is 8 + 5, so only five bytes are mixed in; the three zero padding bytes would
    // change nothing under XOR.
    for (int i = 0; i < 5; ++i) expected[i] ^= static_cast<uint8_t>(text[8 + i]);
    ASSERT_EQ(desCipherBlock(key, expected, expected, 0), 0);

    uint8_t chain[8];
    std::memcpy(chain, start, 8);
    ASSERT_EQ(wrap::cbcMac(key, reinterpret_cast<const uint8_t*>(text), 13, chain), 0);
    EXPECT_EQ(std::memcmp(chain, expected, 8), 0);

    // Zero padding written out gives the same checksum.
    uint8_t padded[16] = {};
    std::memcpy(padded, text, 13);
    uint8_t chain16[8];
    std::memcpy(chain16, start, 8);
    ASSERT_EQ(wrap::cbcMac(key, padded, 16, chain16), 0);
    EXPECT_EQ(std::memcmp(chain16, expected, 8), 0);
}

// A padding rule that always added a block would encipher a third time for 16 bytes and a second
// time for 8, and both comparisons would fail.
TEST(Checksum, WholeBlocksAddNoExtraBlock) {
    const uint8_t key[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t expected[8] = {};
    for (int block = 0; block < 2; ++block) {
        for (int i = 0; i < 8; ++i) expected[i] ^= data[8 * block + i];
        ASSERT_EQ(desCipherBlock(key, expected, expected, 0), 0);
    }
    uint8_t chain[8] = {};
    ASSERT_EQ(wrap::cbcMac(key, data, 16, chain), 0);
    EXPECT_EQ(std::memcmp(chain, expected, 8), 0);
    uint8_t one[8] = {};
    uint8_t oneExpected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(desCipherBlock(key, oneExpected, oneExpected, 0), 0);
    ASSERT_EQ(wrap::cbcMac(key, data, 8, one), 0);
    EXPECT_EQ(std::memcmp(one, oneExpected, 8), 0);
}

TEST(Checksum, RefusalsLeaveTheChainValue) {
    const uint8_t key[8] = {};
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint8_t start[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint8_t chain[8];
    std::memcpy(chain, start, 8);
    // An empty message is an error, not a checksum of no blocks. The chain value is the same in
    // both cases, so only the -1 tells the caller.
    EXPECT_EQ(wrap::cbcMac(key, data, 0, chain), -1);
    EXPECT_EQ(wrap::cbcMac(nullptr, data, 4, chain), -1);
    EXPECT_EQ(wrap::cbcMac(key, nullptr, 4, chain), -1);
    EXPECT_EQ(wrap::cbcMac(key, data, 4, nullptr), -1);
    EXPECT_EQ(std::memcmp(chain, start, 8), 0);
}

// ---- The derivation -----------------------------------------------------------------

TEST(Derivation, MacTextStopsAtTheFirstZeroByte) {
    const struct {
        uint8_t mac[8];
        const char* text;
    } cases[] = {
        {{0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, ""},
        {{'a', 0, 'b', 'c', 'd', 'e', 'f', 'g'}, "a"},
        {{'a', 'b', 'c', 0, 0, 'f', 'g', 'h'}, "abc"},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, "abcdefg"},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "abcdefgh"},
        {{0xFF, 0x80, 0x01, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "\xFF\x80\x01"},
    };
    for (const auto& c : cases) {
        // Filling with 'x' makes a missing terminator show up in the comparison. Nine bytes are
        // needed because a checksum without a zero byte gives eight characters.
        char text[9];
        std::memset(text, 'x', sizeof text);
        wrap::macText(c.mac, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Derivation, EmptyFirstTextGivesZeroKeyAndPlainChecksum) {
    uint8_t iv[8];
    uint8_t key[8];
    const char* second = "ANY.TEXT/123";
    // With nothing in the first text, the passes that build the key leave it at zero, so the iv is
    // simply the checksum of the second text under the zero key.
    ASSERT_EQ(wrap::deriveKeyPair("", second, iv, key), 0);
    const uint8_t zero[8] = {};
    uint8_t expectedIv[8] = {};
    ASSERT_EQ(wrap::cbcMac(zero, reinterpret_cast<const uint8_t*>(second), std::strlen(second),
                           expectedIv),
              0);
    EXPECT_EQ(std::memcmp(key, zero, 8), 0);
    EXPECT_EQ(std::memcmp(iv, expectedIv, 8), 0);
}

TEST(Derivation, PassOrderAsDescribed) {
    // K = mac(A | 0, 0); I = mac(B | K, 0); K = mac(A | I, K), written with blocks.
    const char* a = "first";        // one padded block
    const char* b = "second.text";  // one full, one padded
    // Mixes in the text block by block, a short last block counting as zero padded. It works on
    // the chain passed in without resetting it, which the third pass depends on.
    auto block = [](const uint8_t* key, const char* text, uint8_t* chain) {
        const size_t n = std::strlen(text);
        for (size_t off = 0; off < n; off += 8) {
            for (size_t i = 0; i < 8 && off + i < n; ++i) {
                chain[i] ^= static_cast<uint8_t>(text[off + i]);
            }
            ASSERT_EQ(desCipherBlock(key, chain, chain, 0), 0);
        }
    };
    uint8_t i[8] = {};
    uint8_t k[8] = {};
    block(i, a, k);
    block(k, b, i);
    // The order matters: this pass takes the iv just made as its key and carries on from the k of
    // the first pass. Clearing k first would give a different key.
    block(i, a, k);
    uint8_t iv[8];
    uint8_t key[8];
    ASSERT_EQ(wrap::deriveKeyPair(a, b, iv, key), 0);
    EXPECT_EQ(std::memcmp(iv, i, 8), 0);
    EXPECT_EQ(std::memcmp(key, k, 8), 0);
    EXPECT_EQ(wrap::deriveKeyPair(nullptr, b, iv, key), -1);
    EXPECT_EQ(wrap::deriveKeyPair(a, nullptr, iv, key), -1);
    EXPECT_EQ(wrap::deriveKeyPair(a, b, nullptr, key), -1);
    EXPECT_EQ(wrap::deriveKeyPair(a, b, iv, nullptr), -1);
}

// Searches phrases "P0", "P1", ... for one whose checksum has its first zero byte
// at position k (8: no zero byte).
std::string phraseWithFirstZeroAt(int k, uint8_t* mac) {
    const uint8_t zero[8] = {};
    // The zero key and the counted phrases make the search give the same answer on each run. About
    // one checksum in 256 starts with a zero byte, so the limit is far beyond what is needed;
    // should it be reached, the result is an empty string, which the callers assert against.
    for (int n = 0; n < 2000000; ++n) {
        const std::string phrase = std::string("P").append(std::to_string(n));
        // cbcMac continues from whatever the chain value holds, so it is cleared for each phrase.
        // On success mac is left holding the checksum of the phrase returned.
        std::memset(mac, 0, 8);
        wrap::cbcMac(zero, reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size(), mac);
        int first = 0;
        while (first < 8 && mac[first] != 0) ++first;
        if (first == k) return phrase;
    }
    return {};
}

TEST(Derivation, ChecksumWithZeroFirstByteGivesTheZeroKey) {
    uint8_t mac[8];
    const std::string phrase = phraseWithFirstZeroAt(0, mac);
    ASSERT_FALSE(phrase.empty());
    // macText empty: derivedKey is the zero key, whose text is eleven '.'.
    EXPECT_EQ(keyTextOf(phrase.c_str()), "...........") << phrase;
}

TEST(Derivation, OnlyBytesBeforeTheFirstZeroCount) {
    for (int k = 1; k <= 8; ++k) {
        uint8_t mac[8];
        const std::string phrase = phraseWithFirstZeroAt(k, mac);
        ASSERT_FALSE(phrase.empty()) << k;
        // The first k bytes hold no zero, so c_str() passes them on whole; for k = 8 that is the
        // entire checksum.
        const std::string head(reinterpret_cast<const char*>(mac), k);
        uint8_t iv[8];
        uint8_t key[8];
        ASSERT_EQ(wrap::deriveKeyPair(head.c_str(), phrase.c_str(), iv, key), 0);
        EXPECT_EQ(keyTextOf(phrase.c_str()), encode(std::vector<uint8_t>(key, key + 8)))
            << "zero at " << k;
        if (k < 8) {
            // Taking the zero byte's successors too would change the key.
            std::string longer = head;
            // Adds the byte after the zero: mac[4] when k is 3. For k = 7 nothing follows, so the
            // zero byte itself is used. Setting the low bit keeps the added byte from being zero,
            // which would end the C string and leave the key unchanged.
            longer += static_cast<char>(mac[k + 1 < 8 ? k + 1 : 7] | 1);
            ASSERT_EQ(wrap::deriveKeyPair(longer.c_str(), phrase.c_str(), iv, key), 0);
            EXPECT_NE(keyTextOf(phrase.c_str()), encode(std::vector<uint8_t>(key, key + 8)));
        }
    }
}

TEST(Derivation, KeyTextIsElevenCharactersLastAMultipleOfFour) {
    std::mt19937 random(31);
    for (int trial = 0; trial < 300; ++trial) {
        std::string phrase;
        // Lengths run from 1 to 40, so the phrases take one to five blocks, with full and partial
        // last ones.
        const int length = 1 + trial % 40;
        for (int i = 0; i < length; ++i) phrase += kAlphabet[random() % 64];
        char out[13];
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(deriveKeyText(phrase.c_str(), out), 0);
        ASSERT_EQ(std::strlen(out), 11u) << phrase;
        for (int i = 0; i < 11; ++i) EXPECT_GE(valueOf(out[i]), 0);
        // The 8 key bytes are 64 bits, while eleven characters hold 66; the two spare low bits of
        // the last one are zero, so its value divides by 4.
        EXPECT_EQ(valueOf(out[10]) % 4, 0) << phrase;
        EXPECT_EQ(out[12], 'x');                    // 12 bytes written, no more
        EXPECT_EQ(keyTextOf(phrase.c_str()), out);  // deterministic
    }
}

TEST(Derivation, RefusalsWriteNothing) {
    const struct {
        const char* phrase;
        // A flag, because the output area is local to the loop below and its address cannot stand
        // in the table.
        bool nullOutput;
    } cases[] = {{nullptr, false}, {"", false}, {"PHRASE", true}};
    for (const auto& c : cases) {
        char out[13];
        std::memset(out, 'q', sizeof out);
        EXPECT_EQ(deriveKeyText(c.phrase, c.nullOutput ? nullptr : out), -1);
        EXPECT_EQ(std::string(out, 13), std::string(13, 'q'));
    }
}

// ---- Wrapping -------------------------------------------------------------------------

std::string randomPassword(std::mt19937& random, size_t length) {
    std::string password;
    // Gives 1 to 255 and leaves out zero, since passwords travel as C strings and would be cut
    // there.
    for (size_t i = 0; i < length; ++i) password += static_cast<char>(1 + random() % 255);
    return password;
}

TEST(Wrap, TextLengthsFillerBitsAndDraws) {
    // The text covers the password and two salt bytes. For 50 bytes that is 52, or 416 bits, in 70
    // characters (420 bits) with 4 to fill. The longest password, 64 bytes, makes 66 bytes and 88
    // characters, hence the 89-byte areas with the terminator.
    const struct {
        size_t passwordBytes;
        size_t characters;
        int fillerBits;
    } cases[] = {{1, 4, 0}, {2, 6, 4}, {3, 7, 2}, {4, 8, 0}, {50, 70, 4}, {63, 87, 2}, {64, 88, 0}};
    std::mt19937 random(8);
    const std::string keyText = keyTextOf("PHRASE.FOR/T1");
    for (const auto& c : cases) {
        const std::string password = randomPassword(random, c.passwordBytes);
        char out[89];
        const SaltState before = snapshot();
        const int64_t t0 = platform::calendarSeconds();
        ASSERT_EQ(wrapPassword(keyText.c_str(), password.c_str(), out), 0);
        const int64_t t1 = platform::calendarSeconds();
        const SaltState after = snapshot();
        ASSERT_EQ(std::strlen(out), c.characters) << c.passwordBytes;
        for (size_t i = 0; i < c.characters; ++i) ASSERT_GE(valueOf(out[i]), 0);
        // Two salt draws, and a third for the filler when bits are spare.
        std::vector<uint8_t> drawn;
        // ASSERT, because drawn stays empty when no sequence of draws fits, and its first two
        // entries are read below.
        ASSERT_TRUE(advancedBy(before, after, c.fillerBits == 0 ? 2 : 3, t0, t1, &drawn))
            << c.passwordBytes;
        // The first draw is the first salt byte, the second the second, then the password.
        const std::vector<uint8_t> plain = plainBytesOf(keyText, out);
        ASSERT_EQ(plain.size(), c.passwordBytes + 2);
        EXPECT_EQ(plain[0], drawn[0]) << c.passwordBytes;
        EXPECT_EQ(plain[1], drawn[1]) << c.passwordBytes;
        EXPECT_EQ(std::string(plain.begin() + 2, plain.end()), password);
        if (c.fillerBits != 0) {
            const int mask = (1 << c.fillerBits) - 1;
            // The filler is the last draw, so its byte is still the first byte of the state
            // afterwards.
            EXPECT_EQ(valueOf(out[c.characters - 1]) & mask, after.bytes[0] & mask);
        }
    }
}

TEST(Wrap, RefusalsWriteNothingAndDrawNothing) {
    // One byte above the longest password accepted.
    const std::string tooLong(65, 'p');
    const std::string longest(64, 'p');
    const struct {
        const char* keyText;
        const char* password;
        bool nullOutput;
    } cases[] = {
        {"KEYTEXT0123", tooLong.c_str(), false},
        {"KEYTEXT0123", "", false},
        {"", "secret", false},
        {nullptr, "secret", false},
        {"KEYTEXT0123", nullptr, false},
        {"KEYTEXT0123", "secret", true},
        {"", longest.c_str(), true},
    };
    for (const auto& c : cases) {
        char out[89];
        std::memset(out, 0x5A, sizeof out);
        // Arguments must be refused before the salt is drawn; a refusal that came later would
        // already have moved the state on.
        const SaltState before = snapshot();
        EXPECT_EQ(wrapPassword(c.keyText, c.password, c.nullOutput ? nullptr : out), -1);
        const SaltState after = snapshot();
        EXPECT_EQ(std::memcmp(before.bytes, after.bytes, 8), 0);
        for (char ch : out) ASSERT_EQ(ch, 0x5A);
    }
}

TEST(Wrap, RoundTripThroughTheServerForEveryLength) {
    const char* phrase = "Ab3./xyZ09qQw";
    const std::string keyText = keyTextOf(phrase);
    std::mt19937 random(1234);
    // Goes through all three filler sizes, because the length plus two salt bytes leaves 0, 1 or 2
    // over when divided by three.
    for (size_t length = 1; length <= 64; ++length) {
        for (int trial = 0; trial < 4; ++trial) {
            const std::string password = randomPassword(random, length);
            char out[89];
            ASSERT_EQ(wrapPassword(keyText.c_str(), password.c_str(), out), 0);
            std::string back;
            // The server side gets the phrase, not the key text, so a match also shows that both
            // sides derive the same key from it.
            ASSERT_TRUE(serverside::unwrapPassword(phrase, out, &back)) << length;
            EXPECT_EQ(back, password) << "length " << length;
        }
    }
}

TEST(Wrap, WrongPhraseDoesNotGiveThePasswordBack) {
    const std::string keyText = keyTextOf("RightPhrase12");
    std::mt19937 random(99);
    // Not one byte: the salt differs at every wrap, and a wrong phrase then gives
    // a one-byte password back by chance about once in 256 unwraps. From five
    // bytes on, a chance match is out of reach.
    for (size_t length : {5u, 13u, 50u, 64u}) {
        const std::string password = randomPassword(random, length);
        char out[89];
        ASSERT_EQ(wrapPassword(keyText.c_str(), password.c_str(), out), 0);
        // Near misses: another last character, another case for the first, the last character
        // gone; then a phrase with nothing in common.
        for (const char* wrong : {"RightPhrase13", "rightPhrase12", "RightPhrase1", "X"}) {
            std::string back;
            const bool ok = serverside::unwrapPassword(wrong, out, &back);
            // Unwrapping under a wrong phrase may be refused or may yield other bytes; both are
            // fine, as long as the password does not come back.
            EXPECT_FALSE(ok && back == password) << wrong;
        }
    }
}

TEST(Wrap, SaltMakesEveryWrapDifferent) {
    const std::string keyText = keyTextOf("SaltPhrase/01");
    char first[89];
    char second[89];
    ASSERT_EQ(wrapPassword(keyText.c_str(), "same password", first), 0);
    // Taken after the first wrap, so that the draws replayed below belong to the second alone.
    const SaltState between = snapshot();
    const int64_t t0 = platform::calendarSeconds();
    ASSERT_EQ(wrapPassword(keyText.c_str(), "same password", second), 0);
    const int64_t t1 = platform::calendarSeconds();
    EXPECT_EQ(std::strlen(first), std::strlen(second));
    // The salt pair of the second wrap is drawn from the state the first moved on;
    // the two pairs are equal once in 65536 runs, so the texts are compared
    // through them: they differ exactly when the pairs do.
    std::vector<uint8_t> drawn;
    // Thirteen password bytes and two salt bytes make 15, which fill 20 characters exactly; with
    // no filler there are just two draws.
    ASSERT_TRUE(advancedBy(between, snapshot(), 2, t0, t1, &drawn));
    const std::vector<uint8_t> a = plainBytesOf(keyText, first);
    const std::vector<uint8_t> b = plainBytesOf(keyText, second);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(b[0], drawn[0]);
    EXPECT_EQ(b[1], drawn[1]);
    const bool samePair = a[0] == b[0] && a[1] == b[1];
    EXPECT_EQ(std::strcmp(first, second) == 0, samePair);
}

TEST(Wrap, ConcurrentWrapsAllUnwrap) {
    const char* phrase = "Concurrent/01";
    const std::string keyText = keyTextOf(phrase);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element, so no lock is needed, and
    // the counts are read after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 200; ++i) {
                const std::string password = randomPassword(random, 1 + i % 64);
                char out[89];
                std::string back;
                if (wrapPassword(keyText.c_str(), password.c_str(), out) != 0 ||
                    !serverside::unwrapPassword(phrase, out, &back) || back != password) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- The salt generator ---------------------------------------------------------------

TEST(Salt, EachDrawMixesClockAndAddressAndEnciphersUnderItself) {
    for (int draw = 0; draw < 20; ++draw) {
        const SaltState before = snapshot();
        const int64_t t0 = platform::calendarSeconds();
        const uint8_t byte = wrap::nextSaltByte();
        const int64_t t1 = platform::calendarSeconds();
        const SaltState after = snapshot();
        EXPECT_TRUE(advancedBy(before, after, 1, t0, t1));
        // The byte handed out is the first of the new state, after the enciphering, not one of the
        // mixed input.
        EXPECT_EQ(byte, after.bytes[0]);
    }
}

// ---- The server's unwrapping refuses what no wrap produces ------------------------------

TEST(Unwrap, RefusesMalformedText) {
    // One character more than the 88 that the longest password produces.
    const std::string tooLong(89, 'a');
    // "MK7" decodes to two bytes, which is salt without a password. "MK7XM" leaves a single
    // character after a full group, six bits that cannot hold a byte. '+' and the space are
    // outside the alphabet.
    const struct {
        const char* phrase;
        const char* text;
    } cases[] = {
        {"Phrase", nullptr}, {nullptr, "MK7X"},   {"", "MK7X"},
        {"Phrase", ""},      {"Phrase", "MK7"},   {"Phrase", "MK7XM"},
        {"Phrase", "MK7+"},  {"Phrase", "MK 7X"}, {"Phrase", tooLong.c_str()},
    };
    for (const auto& c : cases) {
        // A marker value, to show that a refusal leaves the caller's string alone.
        std::string back = "unchanged";
        EXPECT_FALSE(serverside::unwrapPassword(c.phrase, c.text, &back));
        EXPECT_EQ(back, "unchanged");
    }
    EXPECT_FALSE(serverside::unwrapPassword("Phrase", "MK7X", nullptr));
}

// ---- The configured key phrase --------------------------------------------------------

TEST(KeyPhrase, EnvironmentVariableWins) {
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", "EnvPhrase/123");
    char out[32];
    std::memset(out, 'x', sizeof out);
    readWrappingKeyPhrase(out, sizeof out);
    EXPECT_STREQ(out, "EnvPhrase/123");

    // Too small an area gets no phrase at all rather than a cut one.
    char small[8];
    // The phrase needs 14 bytes with its terminator and this area has 8. The 'x' fill shows that
    // an empty string is really written and the area not just left as it was.
    std::memset(small, 'x', sizeof small);
    readWrappingKeyPhrase(small, sizeof small);
    EXPECT_STREQ(small, "");
    readWrappingKeyPhrase(nullptr, 10);
    // Removes the variable again, since the environment belongs to the whole process and later
    // tests would see it.
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
}

#ifndef _WIN32
// The profile file is found through $TVBASE_PROFILE_DIR on Linux only; Windows
// reads its own place, which tests do not write.
TEST(KeyPhrase, ProfileFileWhenNoVariable) {
    const test::ScratchDirectory scratch;
    const std::string dir = scratch.path();
    const std::string file = scratch.file("zavirud.ini");
    // Cleared first, because a phrase in the variable would be taken before the file is looked at.
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
    test::setEnvironment("TVBASE_PROFILE_DIR", dir.c_str());

    char out[32];
    readWrappingKeyPhrase(out, sizeof out);
    EXPECT_STREQ(out, "");  // no file: no phrase

    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The same entry stands in another section first, and an unrelated entry precedes the right
    // one, so a reader that ignores sections or takes the first entry would fail.
    std::fputs(
        "[OTHER]\nWrappingKeyPhrase=Wrong\n[ZAVIRUD]\nSSPIWaitTime=5\n"
        "WrappingKeyPhrase=FilePhrase.01\n",
        f);
    std::fclose(f);
    readWrappingKeyPhrase(out, sizeof out);
    EXPECT_STREQ(out, "FilePhrase.01");

    // The file is still in place, so this shows that the variable is preferred and not merely used
    // when there is no file.
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", "EnvPhrase/123");
    readWrappingKeyPhrase(out, sizeof out);
    EXPECT_STREQ(out, "EnvPhrase/123");

    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
    test::setEnvironment("TVBASE_PROFILE_DIR", nullptr);
}
#endif

}  // namespace
}  // namespace tvbase
