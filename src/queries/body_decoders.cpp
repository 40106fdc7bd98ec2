#include "queries/body_decoders.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "connection/address_select.h"
#include "connection/wire.h"

namespace tvbase {

namespace {

constexpr uint16_t kValuesPresent = 20;
constexpr int kTextField = 132;

// Bit 2 wins over bit 1, bit 1 over bit 4.
uint8_t stateOf(uint8_t bits) {
    if (bits & 2) return 0;
    if (bits & 1) return 1;
    if (bits & 4) return 2;
    return 0;
}

// The fields of both layouts. A text that fills its field without a terminator
// is cut to 131 characters rather than read on into the fields behind it.
void decodeCommon(std::span<const uint8_t> wire, HostInfoEntry* entry) {
    readFieldText(wire, 0, kTextField, entry->text1);
    entry->value1 = readU32(wire, 132);
    readFieldText(wire, 136, kTextField, entry->text2);
    readFieldText(wire, 268, kTextField, entry->text3);
    for (int i = 0; i < 4; ++i) entry->address.ipv4Octet[i] = readU8(wire, 416 + i);
    entry->value2 = readU32(wire, 420);
    for (int i = 0; i < 10; ++i) entry->values[i] = readU32(wire, 428 + 4 * i);
    entry->state = stateOf(readU8(wire, 424));
}

void readBytes(std::span<const uint8_t> wire, size_t offset, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = readU8(wire, offset + i);
}

// A text field of a whole record: the field is copied in one fixed-size move and
// everything from its end of text on is cleared, so the result is the one
// readFieldText gives into a zero-filled field.
void copyWholeText(const uint8_t* wire, char* out) {
    const void* end = std::memchr(wire, 0, kTextField - 1);
    const size_t length = end != nullptr
                              ? static_cast<size_t>(static_cast<const uint8_t*>(end) - wire)
                              : kTextField - 1;
    std::memcpy(out, wire, kTextField);
    std::memset(out + length, 0, kTextField - length);
}

// A big-endian number of a record held whole: one load, swapped on hosts that
// keep their numbers the other way round.
uint32_t loadBigEndian32(const uint8_t* wire) {
    uint32_t value;
    std::memcpy(&value, wire, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = byteSwap32(value);
    return value;
}

// A record the body holds to its last byte, as the list gathers hand them: the
// fields lie at known offsets, so they are read with fixed-size copies and whole
// loads instead of one checked byte at a time, and written straight into the
// entry. Every byte of the entry is written, its padding included, so the entry
// need not arrive zero-filled; the result is the one the checked reads give into
// a zero-filled entry.
void decodeWholeHostInfoRecord(const uint8_t* wire, bool longLayout, HostInfoEntry* entry) {
    copyWholeText(wire, entry->text1);
    entry->value1 = loadBigEndian32(wire + 132);
    copyWholeText(wire + 136, entry->text2);
    copyWholeText(wire + 268, entry->text3);
    if (longLayout) {
        storeIPv6Address(wire + 400, &entry->address);
    } else {
        std::memset(&entry->address, 0, sizeof entry->address);
    }
    for (int i = 0; i < 4; ++i) entry->address.ipv4Octet[i] = wire[416 + i];
    entry->value2 = loadBigEndian32(wire + 420);
    for (int i = 0; i < 10; ++i) entry->values[i] = loadBigEndian32(wire + 428 + 4 * i);
    entry->state = stateOf(wire[424]);
    // The three blocks lie back to back in both the record and the entry.
    uint8_t* blocks = reinterpret_cast<uint8_t*>(entry) + offsetof(HostInfoEntry, block1);
    constexpr size_t kBlockBytes =
        offsetof(HostInfoEntry, reserved) - offsetof(HostInfoEntry, block1);
    if (longLayout) {
        std::memcpy(blocks, wire + 468, kBlockBytes);
    } else {
        std::memset(blocks, 0, kBlockBytes);
    }
    std::memset(entry->reserved, 0, sizeof entry->reserved);
}

}  // namespace

void decodeEnvironment(std::span<const uint8_t> body, EnvironmentRecord* record) {
    std::memset(record, 0, sizeof *record);
    record->firstByte = readU8(body, 0);
    record->number = readU16(body, 1);
    if (record->number >= kValuesPresent) {
        for (int i = 0; i < 10; ++i) record->values[i] = readU32(body, 4 + 4 * i);
    }
    record->flagBit0 = (readU8(body, 3) & 1) ? 1 : 0;
    record->lastByte = readU8(body, 44);
    record->lastNumber = readU16(body, 45);
    record->flagBit1 = (readU8(body, 3) & 2) ? 1 : 0;
}

void decodeWebServerInfo(std::span<const uint8_t> body, WebServerInfo* info) {
    info->infoByte = readU8(body, 0);
    info->infoNumber = readU32(body, 1);
}

void decodeHostInfoRecord(std::span<const uint8_t> record, bool longLayout, HostInfoEntry* entry) {
    const int whole = longLayout ? kLongHostInfoRecord : kShortHostInfoRecord;
    if (record.size() >= static_cast<size_t>(whole)) {
        decodeWholeHostInfoRecord(record.data(), longLayout, entry);
        return;
    }
    if (longLayout) {
        // The IPv6 part first: it writes the whole address, IPv4 octets included.
        uint8_t ipv6[16];
        readBytes(record, 400, ipv6, sizeof ipv6);
        AddressArray address;
        storeIPv6Address(ipv6, &address);
        entry->address = address;
    }
    decodeCommon(record, entry);
    if (longLayout) {
        readBytes(record, 468, entry->block1, sizeof entry->block1);
        readBytes(record, 484, entry->block2, sizeof entry->block2);
        readBytes(record, 500, entry->block3, sizeof entry->block3);
    }
}

}  // namespace tvbase
