// DES (FIPS 46-3) on single 8-byte blocks. Keys and blocks are byte strings in
// the standard's bit order: byte 0 carries bits 1 to 8, most significant bit
// first. The low bit of every key byte is parity and is ignored.
#pragma once

#include <cstdint>

namespace tvbase {

// The 16 round keys of one key, in the order the rounds consume them. Each round
// key is held as two words of four 6-bit groups, one group per S-box, laid out
// for the rotated-half round of des.cpp (word 0: S1 S3 S5 S7, word 1: S2 S4 S6
// S8, each group in the low six bits of its byte). Secret: wipe after use.
struct DesKeySchedule {
    uint32_t roundKey[32];
};

// Builds the schedule of an 8-byte key. direction 0 holds the round keys in
// encryption order (round key 1 first); any other value in decryption order.
// Does nothing when key or schedule is null.
void desMakeSchedule(const uint8_t* key, int32_t direction, DesKeySchedule* schedule);

// One block through the cipher under a built schedule. input and output may be
// the same 8 bytes. Does nothing when a pointer is null.
void desCipherScheduled(const DesKeySchedule* schedule, const uint8_t* input, uint8_t* output);

// The one-shot form: builds a fresh schedule for key, runs one block and wipes
// its working copies. key, input and output may all be the same 8 bytes. 0, or
// -1 with nothing written when a pointer is null.
int32_t desCipherBlock(const uint8_t* key, const uint8_t* input, uint8_t* output,
                       int32_t direction);

}  // namespace tvbase
