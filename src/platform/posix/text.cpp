// POSIX backend: lstrcmpiA. Windows orders texts by the user locale's word sort,
// not by byte value: punctuation and symbols sort before digits, digits before
// letters, case is ignored, and the hyphen and the apostrophe count only when the
// texts are otherwise equal. This imitates that order for ASCII, which is what
// host and user names hold; other bytes follow in byte order after the letters.
#include <cstdint>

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
static_assert(weightsFitAByte(), "compareNoCasePrefix packs one weight a byte");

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

NoCasePrefix compareNoCasePrefix(const char* text) {
    // The primary weights of the first sixteen counted characters, one byte each
    // (every weight is below 256), 0 after the end: comparing two such pairs is
    // the texts' first pass over those characters, which decides whenever they
    // differ there.
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    uint64_t words[2] = {0, 0};
    for (int taken = 0; taken < 16; ++taken) {
        while (*p && kWeights.primary[*p] == 0) ++p;
        words[taken / 8] = words[taken / 8] << 8 | (*p ? kWeights.primary[*p] : 0u);
        if (*p) ++p;
    }
    return {words[0], words[1]};
}

int compareNoCase(const char* a, const char* b) {
    // lstrcmpiA treats a null pointer as the empty text.
    const auto* ua = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* ub = reinterpret_cast<const unsigned char*>(b ? b : "");
    if (const int primary = comparePrimary(ua, ub); primary != 0) return primary;
    return compareIgnored(ua, ub);
}

}  // namespace tvbase::platform
