// Big-endian numbers in byte buffers, read and written one byte at a time so that
// no layout or alignment of the host leaks onto the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tvbase {

inline uint32_t byteSwap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

inline uint16_t getU16(const uint8_t* buffer, size_t offset) {
    return static_cast<uint16_t>((buffer[offset] << 8) | buffer[offset + 1]);
}

inline void putU16(uint8_t* buffer, size_t offset, uint16_t value) {
    buffer[offset] = static_cast<uint8_t>(value >> 8);
    buffer[offset + 1] = static_cast<uint8_t>(value);
}

// Reads of a body held as a span: a byte beyond its end reads 0, as the
// zero-filled exchange buffer gives it, so a decoder is the same function on a
// short body and on a full one.
inline uint8_t readU8(std::span<const uint8_t> body, size_t offset) {
    return offset < body.size() ? body[offset] : 0;
}

inline uint16_t readU16(std::span<const uint8_t> body, size_t offset) {
    return static_cast<uint16_t>((readU8(body, offset) << 8) | readU8(body, offset + 1));
}

inline uint32_t readU32(std::span<const uint8_t> body, size_t offset) {
    return (static_cast<uint32_t>(readU8(body, offset)) << 24) |
           (static_cast<uint32_t>(readU8(body, offset + 1)) << 16) |
           (static_cast<uint32_t>(readU8(body, offset + 2)) << 8) | readU8(body, offset + 3);
}

// Copies the text of the field of width bytes at offset into out (zero-filled,
// at least width bytes): up to its NUL, at most width - 1 characters, never past
// the body's end. Returns the number of characters copied.
inline size_t readFieldText(std::span<const uint8_t> body, size_t offset, size_t width, char* out) {
    if (offset >= body.size() || width == 0) return 0;
    const size_t available = body.size() - offset;
    const size_t limit = width - 1 < available ? width - 1 : available;
    const void* end = std::memchr(body.data() + offset, 0, limit);
    const size_t length =
        end != nullptr
            ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (body.data() + offset))
            : limit;
    std::memcpy(out, body.data() + offset, length);
    return length;
}

}  // namespace tvbase
