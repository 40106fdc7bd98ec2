// Table-driven DES.
//
// Every lookup table below is computed at compile time from the standard's own
// tables (written out exactly as FIPS 46-3 prints them), so no hand-made table
// entry can be wrong unnoticed; static_asserts check the shortcuts the fast path
// takes against the plain bit-by-bit permutations.
//
// The round follows the classic layout: both 32-bit halves are kept rotated left
// by one bit, so that every S-box's six expanded input bits sit together in one
// byte of either the half or the half rotated by four; the expansion E then costs
// one rotation and no table. Each S-box is merged with P (and the one-bit
// rotation) into 64 32-bit entries, so a round is eight lookups ORed together.
//
// The lookups are indexed by secret data, so timing depends on cache behaviour;
// that is accepted here (a handful of blocks per sign-on, no remote oracle).
#include "wrap/des.h"

#include <array>
#include <cstring>

#include "platform/platform.h"

namespace tvbase {
namespace {

// ---- The standard's tables (bit numbers count from 1 at the most significant bit)

// clang-format off
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10,  2,
    60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,
    64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,
    59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,
    63, 55, 47, 39, 31, 23, 15,  7};

constexpr uint8_t kFinalPermutation[64] = {
    40,  8, 48, 16, 56, 24, 64, 32,
    39,  7, 47, 15, 55, 23, 63, 31,
    38,  6, 46, 14, 54, 22, 62, 30,
    37,  5, 45, 13, 53, 21, 61, 29,
    36,  4, 44, 12, 52, 20, 60, 28,
    35,  3, 43, 11, 51, 19, 59, 27,
    34,  2, 42, 10, 50, 18, 58, 26,
    33,  1, 41,  9, 49, 17, 57, 25};

constexpr uint8_t kExpansion[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1};

constexpr uint8_t kPermutationP[32] = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25};

constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4};

constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32};

constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box as printed: four rows of sixteen columns.
constexpr uint8_t kSBoxes[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};
// clang-format on

// ---- Plain bit-by-bit forms, used only to build and check the tables -----------

// Output bit i (of outBits) is input bit table[i] (of inBits), both counted from 1
// at the most significant end.
constexpr uint64_t permuteBits(const uint8_t* table, int outBits, uint64_t input, int inBits) {
    uint64_t output = 0;
    for (int i = 0; i < outBits; ++i) {
        const uint64_t bit = (input >> (inBits - table[i])) & 1u;
        output |= bit << (outBits - 1 - i);
    }
    return output;
}

constexpr uint32_t rotateLeft(uint32_t value, int count) {
    return (value << count) | (value >> (32 - count));
}
constexpr uint32_t rotateRight(uint32_t value, int count) {
    return (value >> count) | (value << (32 - count));
}

// A 48-bit round key in the two-word layout of DesKeySchedule: six-bit group s
// (S-box s+1) goes to word s % 2, byte s / 2 counted from the top.
constexpr uint64_t arrangeRoundKey(uint64_t roundKey48) {
    uint64_t words = 0;
    for (int s = 0; s < 8; ++s) {
        const uint64_t group = (roundKey48 >> (42 - 6 * s)) & 63u;
        const int shift = 24 - 8 * (s / 2) + ((s % 2) == 0 ? 32 : 0);
        words |= group << shift;
    }
    return words;
}

// ---- The lookup tables ----------------------------------------------------------

// S-box merged with P, already rotated left by one like the halves.
constexpr auto kSpTables = [] {
    std::array<std::array<uint32_t, 64>, 8> tables{};
    for (int box = 0; box < 8; ++box) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int column = (v >> 1) & 15;
            const uint32_t nibble = kSBoxes[box][row * 16 + column];
            const uint32_t beforeP = nibble << (28 - 4 * box);
            const auto afterP = static_cast<uint32_t>(permuteBits(kPermutationP, 32, beforeP, 32));
            tables[box][v] = rotateLeft(afterP, 1);
        }
    }
    return tables;
}();

// The initial permutation sends every input byte to the same column of each
// output byte: byte j lands in column 7 - j. One table (for byte 7) serves all
// eight bytes, shifted right by 7 - j.
constexpr auto kIpTable = [] {
    std::array<uint64_t, 256> table{};
    for (int v = 0; v < 256; ++v) table[v] = permuteBits(kInitialPermutation, 64, v, 64);
    return table;
}();

// The final permutation likewise puts input byte j into one column of every output
// byte: column kFpShift[j]. The table is the one for byte 4 (column 0).
constexpr int kFpShift[8] = {1, 3, 5, 7, 0, 2, 4, 6};
constexpr auto kFpTable = [] {
    std::array<uint64_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        table[v] = permuteBits(kFinalPermutation, 64, static_cast<uint64_t>(v) << 24, 64);
    }
    return table;
}();

// Permuted choice 1 by key nibble (nibble 0 is the high half of key byte 0); the
// result is C in bits 55..28 and D in bits 27..0.
constexpr auto kPc1Tables = [] {
    std::array<std::array<uint64_t, 16>, 16> tables{};
    for (int nibble = 0; nibble < 16; ++nibble) {
        for (int v = 0; v < 16; ++v) {
            tables[nibble][v] = permuteBits(kPermutedChoice1, 56,
                                            static_cast<uint64_t>(v) << (60 - 4 * nibble), 64);
        }
    }
    return tables;
}();

// Permuted choice 2 by seven-bit group of C and D (group 0 is bits 1 to 7 of C,
// group 4 bits 1 to 7 of D), giving the round key already in schedule layout.
constexpr auto kPc2Tables = [] {
    std::array<std::array<uint64_t, 128>, 8> tables{};
    for (int group = 0; group < 8; ++group) {
        for (int v = 0; v < 128; ++v) {
            const uint64_t cd = static_cast<uint64_t>(v) << (49 - 7 * group);
            tables[group][v] = arrangeRoundKey(permuteBits(kPermutedChoice2, 48, cd, 56));
        }
    }
    return tables;
}();

// ---- Compile-time checks of the shortcuts -----------------------------------------

constexpr bool ipShortcutHolds() {
    for (int j = 0; j < 8; ++j) {
        for (int v = 0; v < 256; ++v) {
            const uint64_t input = static_cast<uint64_t>(v) << (56 - 8 * j);
            if (permuteBits(kInitialPermutation, 64, input, 64) != (kIpTable[v] >> (7 - j))) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ipShortcutHolds(), "initial permutation is not column-regular");

constexpr bool fpShortcutHolds() {
    for (int j = 0; j < 8; ++j) {
        for (int v = 0; v < 256; ++v) {
            const uint64_t input = static_cast<uint64_t>(v) << (56 - 8 * j);
            if (permuteBits(kFinalPermutation, 64, input, 64) != (kFpTable[v] >> kFpShift[j])) {
                return false;
            }
        }
    }
    return true;
}
static_assert(fpShortcutHolds(), "final permutation is not column-regular");

constexpr bool finalUndoesInitial() {
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t x = uint64_t{1} << bit;
        const uint64_t ip = permuteBits(kInitialPermutation, 64, x, 64);
        if (permuteBits(kFinalPermutation, 64, ip, 64) != x) return false;
    }
    return true;
}
static_assert(finalUndoesInitial(), "final permutation is not the inverse of the initial one");

// The expansion as the round reads it from the rotated half: the groups of S1, S3,
// S5, S7 from the half rotated right by four, those of S2, S4, S6, S8 from the
// half itself, each the low six bits of one byte.
constexpr uint64_t expandFromRotatedHalf(uint32_t half) {
    const uint32_t rotated = rotateLeft(half, 1);
    const uint32_t odd = rotateRight(rotated, 4);
    uint64_t expanded = 0;
    for (int s = 0; s < 8; ++s) {
        const uint32_t word = (s % 2) == 0 ? odd : rotated;
        const uint64_t group = (word >> (24 - 8 * (s / 2))) & 63u;
        expanded |= group << (42 - 6 * s);
    }
    return expanded;
}
constexpr bool expansionShortcutHolds() {
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t half = uint32_t{1} << bit;
        if (expandFromRotatedHalf(half) != permuteBits(kExpansion, 48, half, 32)) return false;
    }
    return true;
}
static_assert(expansionShortcutHolds(), "rotated-half reading differs from the expansion E");

// ---- The cipher ------------------------------------------------------------------

inline uint32_t roundFunction(uint32_t half, uint32_t key0, uint32_t key1) {
    const uint32_t odd = rotateRight(half, 4) ^ key0;
    const uint32_t even = half ^ key1;
    return kSpTables[0][(odd >> 24) & 63] | kSpTables[2][(odd >> 16) & 63] |
           kSpTables[4][(odd >> 8) & 63] | kSpTables[6][odd & 63] |
           kSpTables[1][(even >> 24) & 63] | kSpTables[3][(even >> 16) & 63] |
           kSpTables[5][(even >> 8) & 63] | kSpTables[7][even & 63];
}

inline uint32_t rotate28(uint32_t value, int count) {
    return ((value << count) | (value >> (28 - count))) & 0x0FFFFFFFu;
}

}  // namespace

void desMakeSchedule(const uint8_t* key, int32_t direction, DesKeySchedule* schedule) {
    if (key == nullptr || schedule == nullptr) return;
    uint64_t cd = 0;
    for (int nibble = 0; nibble < 16; ++nibble) {
        const int value = (nibble % 2) == 0 ? key[nibble / 2] >> 4 : key[nibble / 2] & 15;
        cd |= kPc1Tables[nibble][value];
    }
    auto c = static_cast<uint32_t>(cd >> 28);
    auto d = static_cast<uint32_t>(cd & 0x0FFFFFFFu);
    for (int round = 0; round < 16; ++round) {
        c = rotate28(c, kRotations[round]);
        d = rotate28(d, kRotations[round]);
        const uint64_t words = kPc2Tables[0][c >> 21] | kPc2Tables[1][(c >> 14) & 127] |
                               kPc2Tables[2][(c >> 7) & 127] | kPc2Tables[3][c & 127] |
                               kPc2Tables[4][d >> 21] | kPc2Tables[5][(d >> 14) & 127] |
                               kPc2Tables[6][(d >> 7) & 127] | kPc2Tables[7][d & 127];
        const int slot = direction == 0 ? round : 15 - round;
        schedule->roundKey[2 * slot] = static_cast<uint32_t>(words >> 32);
        schedule->roundKey[2 * slot + 1] = static_cast<uint32_t>(words);
    }
}

void desCipherScheduled(const DesKeySchedule* schedule, const uint8_t* input, uint8_t* output) {
    if (schedule == nullptr || input == nullptr || output == nullptr) return;
    const uint64_t permuted = (kIpTable[input[0]] >> 7) | (kIpTable[input[1]] >> 6) |
                              (kIpTable[input[2]] >> 5) | (kIpTable[input[3]] >> 4) |
                              (kIpTable[input[4]] >> 3) | (kIpTable[input[5]] >> 2) |
                              (kIpTable[input[6]] >> 1) | kIpTable[input[7]];
    uint32_t left = rotateLeft(static_cast<uint32_t>(permuted >> 32), 1);
    uint32_t right = rotateLeft(static_cast<uint32_t>(permuted), 1);

    const uint32_t* key = schedule->roundKey;
    for (int round = 0; round < 16; round += 2, key += 4) {
        left ^= roundFunction(right, key[0], key[1]);
        right ^= roundFunction(left, key[2], key[3]);
    }

    // The halves leave the rounds exchanged: the final permutation reads R16 L16.
    left = rotateRight(left, 1);
    right = rotateRight(right, 1);
    const uint64_t result =
        (kFpTable[right >> 24] >> kFpShift[0]) | (kFpTable[(right >> 16) & 255] >> kFpShift[1]) |
        (kFpTable[(right >> 8) & 255] >> kFpShift[2]) | (kFpTable[right & 255] >> kFpShift[3]) |
        (kFpTable[left >> 24] >> kFpShift[4]) | (kFpTable[(left >> 16) & 255] >> kFpShift[5]) |
        (kFpTable[(left >> 8) & 255] >> kFpShift[6]) | (kFpTable[left & 255] >> kFpShift[7]);
    for (int i = 0; i < 8; ++i) output[i] = static_cast<uint8_t>(result >> (56 - 8 * i));
}

int32_t desCipherBlock(const uint8_t* key, const uint8_t* input, uint8_t* output,
                       int32_t direction) {
    if (key == nullptr || input == nullptr || output == nullptr) return -1;
    // Copies first: key, input and output may be the same bytes.
    uint8_t keyCopy[8];
    uint8_t block[8];
    std::memcpy(keyCopy, key, sizeof keyCopy);
    std::memcpy(block, input, sizeof block);
    DesKeySchedule schedule;
    desMakeSchedule(keyCopy, direction, &schedule);
    desCipherScheduled(&schedule, block, block);
    std::memcpy(output, block, sizeof block);
    platform::secureZero(&schedule, sizeof schedule);
    platform::secureZero(keyCopy, sizeof keyCopy);
    platform::secureZero(block, sizeof block);
    return 0;
}

}  // namespace tvbase
