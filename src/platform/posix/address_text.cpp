// POSIX backend: WSAStringToAddressA, WSAAddressToStringA and inet_ntoa.
//
// inet_pton is stricter than Winsock and inet_aton looser in other ways, so the
// text forms are parsed here by hand, as Winsock accepts them:
//   IPv4: one to four numbers separated by dots, each decimal, octal (leading 0)
//         or hexadecimal (0x), the last one filling the remaining bytes, then an
//         optional ":port" (a number of the same kinds, 1 to 65535).
//   IPv6: the usual groups with at most one "::" and an optional dotted IPv4
//         tail, then an optional "%scope" (plain decimal, no leading zero); the
//         whole may be bracketed, "[...]", and only then followed by ":port".
// Nothing else is allowed: no white space, no trailing characters. Ports and
// scopes are checked and dropped, since the caller keeps only the address.
#include "platform/address_text.h"

#include <cstdio>
#include <cstring>

#include "platform/winsock_numbers.h"

namespace tvbase::platform {
namespace {

using wsa::kWsaeFault;
using wsa::kWsaeInval;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One number of an IPv4 text or a port: "0x" hexadecimal, a leading 0 octal,
// else decimal. At least one digit after the prefix; values above 32 bits fail.
bool parseLooseNumber(const char*& p, uint32_t* value) {
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
        base = 8;
        p += 1;
    }
    uint64_t result = 0;
    bool any = false;
    for (;; ++p) {
        const int digit = hexDigit(*p);
        if (digit < 0 || digit >= base) break;
        result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (result > 0xFFFFFFFFull) return false;
        any = true;
    }
    *value = static_cast<uint32_t>(result);
    return any;
}

// A port after ':': 1 to 65535, and nothing may follow it.
bool parsePortToEnd(const char* p) {
    uint32_t port = 0;
    return parseLooseNumber(p, &port) && *p == '\0' && port >= 1 && port <= 0xFFFF;
}

bool parseIPv4(const char* p, uint8_t out[4]) {
    uint32_t parts[4];
    int count = 0;
    for (;;) {
        if (!parseLooseNumber(p, &parts[count])) return false;
        ++count;
        if (*p != '.') break;
        if (count == 4) return false;
        ++p;
    }
    // The last number fills the bytes that the earlier ones left.
    const int lastBits = 8 * (5 - count);
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return false;
    }
    if (lastBits < 32 && parts[count - 1] >> lastBits != 0) return false;
    uint32_t value = 0;
    for (int i = 0; i < count - 1; ++i) value |= parts[i] << (24 - 8 * i);
    value |= parts[count - 1];
    if (*p == ':') {
        if (!parsePortToEnd(p + 1)) return false;
    } else if (*p != '\0') {
        return false;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return true;
}

// A dotted IPv4 tail inside an IPv6 text: four decimal parts of up to three
// digits each (leading zeros allowed), each at most 255.
bool parseIPv4Tail(const char*& p, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return false;
            ++p;
        }
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 3) return false;
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        if (digits == 0 || value > 255) return false;
        out[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// True when the characters at p up to the next non-digit are decimal digits
// followed by a dot: the start of an IPv4 tail.
bool startsIPv4Tail(const char* p) {
    const char* q = p;
    while (*q >= '0' && *q <= '9') ++q;
    return q != p && *q == '.';
}

// The address part of an IPv6 text, up to the first character that cannot
// belong to it; p is left there.
bool parseIPv6Address(const char*& p, uint8_t out[16]) {
    uint16_t groups[8] = {};
    int count = 0;  // 16-bit words stored
    int gap = -1;   // word index where "::" stands
    if (p[0] == ':') {
        if (p[1] != ':') return false;
        gap = 0;
        p += 2;
    }
    for (;;) {
        if (startsIPv4Tail(p)) {
            if (count > (gap >= 0 ? 5 : 6)) return false;
            uint8_t tail[4];
            if (!parseIPv4Tail(p, tail)) return false;
            groups[count++] = static_cast<uint16_t>(tail[0] << 8 | tail[1]);
            groups[count++] = static_cast<uint16_t>(tail[2] << 8 | tail[3]);
            break;
        }
        if (hexDigit(*p) < 0) {
            // Only allowed right after "::" (as in "::" or "1::").
            if (gap == count && (count == 0 || p[-1] == ':')) break;
            return false;
        }
        unsigned value = 0;
        int digits = 0;
        while (hexDigit(*p) >= 0) {
            if (++digits > 4) return false;
            value = value << 4 | static_cast<unsigned>(hexDigit(*p));
            ++p;
        }
        if (count >= (gap >= 0 ? 7 : 8)) return false;
        groups[count++] = static_cast<uint16_t>(value);
        if (*p != ':') break;
        if (p[1] == ':') {
            if (gap >= 0) return false;
            gap = count;
            p += 2;
        } else {
            if (count == 8) return false;
            ++p;
            if (hexDigit(*p) < 0) return false;  // a lone trailing ':'
        }
    }
    if (gap < 0 && count != 8) return false;
    if (gap >= 0 && count > 7) return false;
    uint16_t words[8] = {};
    if (gap < 0) {
        std::memcpy(words, groups, sizeof words);
    } else {
        for (int i = 0; i < gap; ++i) words[i] = groups[i];
        const int after = count - gap;
        for (int i = 0; i < after; ++i) words[8 - after + i] = groups[gap + i];
    }
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    return true;
}

// "%scope": plain decimal, "0" or no leading zero, at most 32 bits.
bool parseScope(const char*& p) {
    if (*p < '0' || *p > '9') return false;
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') return false;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFFFFFull) return false;
        ++p;
    }
    return true;
}

bool parseIPv6(const char* p, uint8_t out[16]) {
    const bool bracketed = *p == '[';
    if (bracketed) ++p;
    if (!parseIPv6Address(p, out)) return false;
    if (*p == '%') {
        ++p;
        if (!parseScope(p)) return false;
    }
    if (bracketed) {
        if (*p != ']') return false;
        ++p;
        if (*p == ':') return parsePortToEnd(p + 1);
    }
    return *p == '\0';
}

// Writes the text form Winsock gives an IPv6 address with port and scope 0.
int formatIPv6(const uint8_t a[16], char* text) {
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    char* out = text;
    // IPv4-compatible (::a.b.c.d), mapped (::ffff:a.b.c.d) and translated
    // (::ffff:0:a.b.c.d) addresses keep the IPv4 part dotted, unless its upper
    // half is zero (so ::1 and ::ffff:0:0 stay in groups).
    const bool prefixZero = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[6] != 0;
    if (prefixZero && w[4] == 0 && (w[5] == 0 || w[5] == 0xFFFF)) {
        out += std::sprintf(out, w[5] == 0 ? "::" : "::ffff:");
        return static_cast<int>(out - text) +
               std::sprintf(out, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    }
    if (prefixZero && w[4] == 0xFFFF && w[5] == 0) {
        return std::sprintf(out, "::ffff:0:%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    }
    // The longest run of two or more zero groups (the first of equal runs)
    // becomes "::".
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += std::sprintf(out, "::");
            i += bestLength - 1;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength) *out++ = ':';
        out += std::sprintf(out, "%x", w[i]);
    }
    *out = '\0';
    return static_cast<int>(out - text);
}

}  // namespace

int wsaStringToAddress(const char* text, int family, uint8_t* addressOut) {
    if (text == nullptr || addressOut == nullptr) {
        wsaSetLastError(kWsaeInval);
        return kSocketError;
    }
    bool parsed = false;
    if (family == kAfInet) {
        uint8_t address[4];
        parsed = parseIPv4(text, address);
        if (parsed) std::memcpy(addressOut, address, 4);
    } else if (family == kAfInet6) {
        uint8_t address[16];
        parsed = parseIPv6(text, address);
        if (parsed) std::memcpy(addressOut, address, 16);
    }
    if (!parsed) {
        wsaSetLastError(kWsaeInval);
        return kSocketError;
    }
    return 0;
}

int wsaAddressToString(int family, const uint8_t* address, char* text, uint32_t* length) {
    if (address == nullptr || length == nullptr || (family != kAfInet && family != kAfInet6)) {
        wsaSetLastError(family != kAfInet && family != kAfInet6 ? kWsaeInval : kWsaeFault);
        return kSocketError;
    }
    char formatted[64];
    int size;
    if (family == kAfInet) {
        size = std::snprintf(formatted, sizeof formatted, "%u.%u.%u.%u", address[0], address[1],
                             address[2], address[3]);
    } else {
        size = formatIPv6(address, formatted);
    }
    const uint32_t needed = static_cast<uint32_t>(size) + 1;
    if (text == nullptr || *length < needed) {
        *length = needed;
        wsaSetLastError(kWsaeFault);
        return kSocketError;
    }
    std::memcpy(text, formatted, needed);
    *length = needed;
    return 0;
}

void inetNtoa(const uint8_t address[4], char text[16]) {
    std::snprintf(text, 16, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

}  // namespace tvbase::platform
