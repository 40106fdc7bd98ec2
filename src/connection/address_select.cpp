/*
 * Sorts raw 16-byte IPv6 addresses into classes by their leading bytes, finds the first entry of a
 * class in a resolver list, and unpacks address bytes into AddressArray. Nothing here keeps state,
 * and a search that finds nothing gives null.
 */
#include "connection/address_select.h"

#include <cstring>

namespace tvbase {

namespace {

bool allZero(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

using ClassTest = bool (*)(const uint8_t*);

const platform::ResolvedAddress* findFirst(const platform::ResolvedList& list, ClassTest test) {
    for (int i = 0; i < list.count; ++i) {
        const platform::ResolvedAddress& item = list.items[i];
        if (item.family == platform::kAfInet6 && test(item.address)) return &item;
    }
    return nullptr;
}

}  // namespace

bool isIPv6Loopback(const uint8_t a[16]) {
    return allZero(a, 15) && a[15] == 1;
}

// Multicast (first byte 0xFF) counts by its scope nibble, so ff0e:: is global and ff02:: is not.
// For the rest, global is what remains after ::, ::1, fe80::/10 and fec0::/10 are ruled out, so
// fd00:: passes too.
bool isIPv6Global(const uint8_t a[16]) {
    if (a[0] == 0xFF) return (a[1] & 0x0F) == 0x0E;
    if (allZero(a, 16) || isIPv6Loopback(a)) return false;
    if (a[0] == 0xFE && ((a[1] & 0xC0) == 0x80 || (a[1] & 0xC0) == 0xC0)) return false;
    return true;
}

bool isIPv6Site(const uint8_t a[16]) {
    if (a[0] == 0xFF) return (a[1] & 0x0F) == 0x05;
    return a[0] == 0xFE && (a[1] & 0xC0) == 0xC0;
}

bool isIPv4Mapped(const uint8_t a[16]) {
    return allZero(a, 10) && a[10] == 0xFF && a[11] == 0xFF;
}

const platform::ResolvedAddress* findGlobalAddress(const platform::ResolvedList& list) {
    return findFirst(list, isIPv6Global);
}
const platform::ResolvedAddress* findSiteAddress(const platform::ResolvedList& list) {
    return findFirst(list, isIPv6Site);
}
const platform::ResolvedAddress* findLoopbackAddress(const platform::ResolvedList& list) {
    return findFirst(list, isIPv6Loopback);
}

void storeIPv6Address(const uint8_t a[16], AddressArray* out) {
    std::memset(out, 0, sizeof *out);
    if (isIPv4Mapped(a)) {
        for (int g = 0; g < 6; ++g)
            out->ipv6Value[g] = static_cast<uint32_t>(a[2 * g] << 8 | a[2 * g + 1]);
        for (int i = 0; i < 4; ++i) out->ipv6Value[6 + i] = a[12 + i];
    } else {
        for (int g = 0; g < 8; ++g)
            out->ipv6Value[g] = static_cast<uint32_t>(a[2 * g] << 8 | a[2 * g + 1]);
    }
}

void storeIPv4Address(const uint8_t a[4], AddressArray* out) {
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; ++i) out->ipv4Octet[i] = a[i];
}

}  // namespace tvbase
