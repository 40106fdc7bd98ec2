// The building blocks of the password wrapping, for the wrapping itself and its
// tests. Every byte they produce is part of what the server has to undo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase::wrap {

// The 64 characters of the wrapped text, value v at position v.
inline constexpr char kTextAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// DES CBC-MAC of length bytes under key, starting from and written back to
// chainValue; a partial last block counts as padded with zero bytes. -1 with
// chainValue unchanged for a null pointer or a length of 0.
int32_t cbcMac(const uint8_t* key, const uint8_t* data, size_t length, uint8_t* chainValue);

// The text an 8-byte checksum stands for: its bytes before the first zero byte,
// written with a NUL into text (9 bytes).
void macText(const uint8_t* mac, char* text);

// derivedIv and derivedKey (8 bytes each) from two texts: the checksum of the first
// under the zero key, of the second under that, of the first again under the
// result. 0, or -1 with nothing written for a null pointer.
int32_t deriveKeyPair(const char* firstText, const char* secondText, uint8_t* derivedIv,
                      uint8_t* derivedKey);

// The text form of count bytes (base-64 bit grouping in kTextAlphabet, no padding)
// and its NUL: 4 characters per 3 bytes, 2 for a last single byte, 3 for a last
// pair. The plain form fills the spare bits of the last character with zeros; the
// filled form with bits of one salt draw (none when count is a multiple of 3).
// 0, or -1 with nothing written (and nothing drawn) for a null output, or null
// bytes with a non-zero count.
int32_t encodeText64(const uint8_t* bytes, size_t count, char* output);
int32_t encodeText64Filled(const uint8_t* bytes, size_t count, char* output);

// One byte from the process-wide salt generator.
uint8_t nextSaltByte();

// Enciphers count bytes in place: per byte the 8-byte register (starting at
// startBlock) is enciphered under key, its first byte added to the data byte
// modulo 256, and the cipher byte written back into the register's first byte.
// 0, or -1 with nothing changed for a null pointer.
int32_t feedbackEncipher(const uint8_t* key, const uint8_t* startBlock, uint8_t* bytes,
                         size_t count);

// For tests: a copy of the salt generator's 8 bytes, taken under its lock.
void snapshotSaltState(uint8_t* state);

}  // namespace tvbase::wrap
