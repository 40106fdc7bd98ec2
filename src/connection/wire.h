// Big-endian numbers in byte buffers, read and written one byte at a time so that
// no layout or alignment of the host leaks onto the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase {

inline uint16_t byteSwap16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

inline uint32_t byteSwap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

inline uint16_t getU16(const uint8_t* buffer, size_t offset) {
    return static_cast<uint16_t>((buffer[offset] << 8) | buffer[offset + 1]);
}

inline uint32_t getU32(const uint8_t* buffer, size_t offset) {
    return (static_cast<uint32_t>(buffer[offset]) << 24) |
           (static_cast<uint32_t>(buffer[offset + 1]) << 16) |
           (static_cast<uint32_t>(buffer[offset + 2]) << 8) | buffer[offset + 3];
}

inline void putU16(uint8_t* buffer, size_t offset, uint16_t value) {
    buffer[offset] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 1] = static_cast<uint8_t>(value);
}

inline void putU32(uint8_t* buffer, size_t offset, uint32_t value) {
    buffer[offset] = static_cast<uint8_t>(value >> 24);
    buffer[offset + 1] = static_cast<uint8_t>(value >> 16);
    buffer[offset + 2] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace tvbase
