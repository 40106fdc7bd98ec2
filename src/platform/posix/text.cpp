// POSIX backend: lstrcmpiA. Windows orders texts by the user locale's word sort,
// not by byte value: punctuation and symbols sort before digits, digits before
// letters, case is ignored, and the hyphen and the apostrophe count only when the
// texts are otherwise equal. This imitates that order for ASCII, which is what
// host and user names hold; other bytes follow in byte order after the letters.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace tvbase::platform {
namespace {

// Primary weights of the printable ASCII characters in the order Windows sorts
// them. 0 means "ignored in the first pass" (hyphen, apostrophe).
constexpr char kSymbolOrder[] = " !\"#$%&()*,./:;?@[\\]^_`{|}~+<=>";

struct Weights {
    uint16_t primary[256];
    constexpr Weights() : primary{} {
        uint16_t next = 1;
        for (int c = 1; c < 32; ++c) primary[c] = next++;  // control characters first
        for (const char* s = kSymbolOrder; *s; ++s)
            primary[static_cast<unsigned char>(*s)] = next++;
        for (int c = '0'; c <= '9'; ++c) primary[c] = next++;
        for (int c = 'a'; c <= 'z'; ++c) {
            primary[c] = next;
            primary[c - 'a' + 'A'] = next;
            ++next;
        }
        primary[127] = next++;
        for (int c = 128; c < 256; ++c) primary[c] = next++;
        primary[static_cast<unsigned char>('-')] = 0;
        primary[static_cast<unsigned char>('\'')] = 0;
    }
};

constexpr Weights kWeights;

constexpr bool weightsFitAByte() {
    for (uint16_t weight : kWeights.primary) {
        if (weight > 255) return false;
    }
    return true;
}
static_assert(weightsFitAByte(), "noCaseSortKey writes one weight a byte");

// The same weights a byte each (the NUL's is 0 as well), for the key loop: a
// smaller table, and no widening.
struct ByteWeights {
    uint8_t weight[256];
    constexpr ByteWeights() : weight{} {
        for (int c = 0; c < 256; ++c) weight[c] = static_cast<uint8_t>(kWeights.primary[c]);
    }
};

constexpr ByteWeights kByteWeights;

int comparePrimary(const unsigned char* a, const unsigned char* b) {
    for (;;) {
        while (*a && kWeights.primary[*a] == 0) ++a;
        while (*b && kWeights.primary[*b] == 0) ++b;
        if (*a == 0 || *b == 0) return (*a != 0) - (*b != 0);
        const int wa = kWeights.primary[*a], wb = kWeights.primary[*b];
        if (wa != wb) return wa < wb ? -1 : 1;
        ++a;
        ++b;
    }
}

// Second pass, for texts equal but for ignored characters, in Windows' order
// (seen under Wine): the ignored characters are compared in turn; at the first
// difference the text whose character stands earlier is the greater, at the same
// place the hyphen is greater than the apostrophe, and a text with more of them
// is the greater.
int compareIgnored(const unsigned char* a, const unsigned char* b) {
    size_t ia = 0, ib = 0;
    for (;;) {
        while (a[ia] && kWeights.primary[a[ia]] != 0) ++ia;
        while (b[ib] && kWeights.primary[b[ib]] != 0) ++ib;
        if (a[ia] == 0 || b[ib] == 0) return (a[ia] != 0) - (b[ib] != 0);
        if (ia != ib) return ia < ib ? 1 : -1;
        if (a[ia] != b[ib]) return a[ia] == '-' ? 1 : -1;
        ++ia;
        ++ib;
    }
}

}  // namespace

// A weight a byte, at most one pair an ignored byte, and no place beyond 254 in
// 127 bytes: the key of any such text fits.
const bool kNoCaseSortKeyNeverFails = true;
static_assert(2 * 127 + 1 <= kNoCaseSortKeyCapacity);

int noCaseSortKey(const char* text, int textLength, uint8_t* key, int capacity) {
    // The key is the two passes of compareNoCase laid out one after the other:
    // the counted characters' weights (all above 0), a 0 that ends them, then one
    // pair for each ignored character: 255 less its place in the text (an earlier
    // one is the greater) and 2 for a hyphen, 1 for an apostrophe. A text with
    // fewer counted characters meets the 0 first and is the lesser; with the same
    // weights, the first pair that differs decides, and a text with more ignored
    // characters is the greater. Places beyond 254 cannot be told apart this way,
    // so such a text has no key.
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const size_t textBytes = textLength >= 0 && text != nullptr
                                 ? static_cast<size_t>(textLength)
                                 : std::strlen(reinterpret_cast<const char*>(p));
    uint8_t ignored[2 * 255];
    int length = 0, pairs = 0;
    for (size_t at = 0; at < textBytes; ++at) {
        const uint8_t weight = kByteWeights.weight[p[at]];
        if (weight != 0) {
            if (length >= capacity) return 0;
            key[length++] = weight;
            continue;
        }
        if (p[at] == 0) break;  // a terminator within the given length ends the text
        if (at > 254) return 0;
        ignored[pairs++] = static_cast<uint8_t>(255 - at);
        ignored[pairs++] = p[at] == '-' ? 2 : 1;
    }
    if (length + 1 + pairs > capacity) return 0;
    key[length++] = 0;
    std::memcpy(key + length, ignored, static_cast<size_t>(pairs));
    return length + pairs;
}

int compareNoCase(const char* a, const char* b) {
    // lstrcmpiA treats a null pointer as the empty text.
    const auto* ua = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* ub = reinterpret_cast<const unsigned char*>(b ? b : "");
    if (const int primary = comparePrimary(ua, ub); primary != 0) return primary;
    return compareIgnored(ua, ub);
}

}  // namespace tvbase::platform
