// DES against OpenSSL's libcrypto as an independent implementation: random keys
// and blocks, both directions, both the one-shot and the scheduled form.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>

#include "wrap/des.h"

namespace tvbase {
namespace {

// Direction 0 encrypts and any other value decrypts. The input is copied before the output is
// written, so both may be the same buffer, which the chain test relies on. The unchecked key setup
// takes random keys without testing parity or weak keys.
void opensslBlock(const uint8_t* key, const uint8_t* input, uint8_t* output, int direction) {
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&keyBlock, &schedule);
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, input, 8);
    DES_ecb_encrypt(&in, &out, &schedule, direction == 0 ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(output, out, 8);
}

TEST(DesOracle, RandomKeysAndBlocksMatchLibcrypto) {
    // A fixed seed repeats the same pairs on each run, so a reported trial number can be
    // reproduced.
    std::mt19937_64 random(0x7462617365ull);
    constexpr int kPairs = 150000;
    int mismatches = 0;
    for (int trial = 0; trial < kPairs; ++trial) {
        uint8_t key[8];
        uint8_t block[8];
        const uint64_t k = random();
        const uint64_t b = random();
        for (int i = 0; i < 8; ++i) {
            // The lowest byte comes first whatever the machine's byte order: 0x0102030405060708
            // gives key[0] = 0x08 and key[7] = 0x01.
            key[i] = static_cast<uint8_t>(k >> (8 * i));
            block[i] = static_cast<uint8_t>(b >> (8 * i));
        }
        for (int direction = 0; direction < 2; ++direction) {
            uint8_t ours[8];
            uint8_t theirs[8];
            ASSERT_EQ(desCipherBlock(key, block, ours, direction), 0);
            opensslBlock(key, block, theirs, direction);
            // The counter grows only on a mismatch, and only the first five are printed. Later
            // ones still fail the final check.
            if (std::memcmp(ours, theirs, 8) != 0 && ++mismatches <= 5) {
                ADD_FAILURE() << "one-shot mismatch, trial " << trial << " direction " << direction;
            }
            DesKeySchedule schedule;
            // The direction is fixed in the schedule, so each direction needs its own.
            desMakeSchedule(key, direction, &schedule);
            desCipherScheduled(&schedule, block, ours);
            if (std::memcmp(ours, theirs, 8) != 0 && ++mismatches <= 5) {
                ADD_FAILURE() << "scheduled mismatch, trial " << trial << " direction "
                              << direction;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(DesOracle, ChainedBlocksUnderOneScheduleMatchLibcrypto) {
    // A long chain feeds every output back as the next input, reaching block
    // values no independent random draw is likely to pick twice.
    std::mt19937_64 random(99);
    // Even chains encrypt and odd chains decrypt, 5000 blocks each.
    for (int chain = 0; chain < 20; ++chain) {
        uint8_t key[8];
        uint8_t ours[8];
        uint8_t theirs[8];
        const uint64_t k = random();
        const uint64_t b = random();
        for (int i = 0; i < 8; ++i) {
            key[i] = static_cast<uint8_t>(k >> (8 * i));
            ours[i] = theirs[i] = static_cast<uint8_t>(b >> (8 * i));
        }
        DesKeySchedule schedule;
        desMakeSchedule(key, chain % 2, &schedule);
        for (int step = 0; step < 5000; ++step) {
            // Input and output are the same buffer, so this also covers working in place.
            desCipherScheduled(&schedule, ours, ours);
            opensslBlock(key, theirs, theirs, chain % 2);
        }
        // Comparing once at the end is enough: under one key DES maps different blocks to
        // different blocks, so a single wrong step is not undone by correct ones after it.
        EXPECT_EQ(std::memcmp(ours, theirs, 8), 0) << "chain " << chain;
    }
}

}  // namespace
}  // namespace tvbase
