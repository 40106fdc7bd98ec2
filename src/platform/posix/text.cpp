// POSIX backend: lstrcmpiA. Windows orders texts by the user locale's word sort,
// not by byte value: punctuation and symbols sort before digits, digits before
// letters, case is ignored, and the hyphen and the apostrophe count only when the
// texts are otherwise equal. This imitates that order for ASCII, which is what
// host and user names hold; other bytes follow in byte order after the letters.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/sort_key.h"

#ifdef TVBASE_SORT_KEY_VECTOR
#include <immintrin.h>
#endif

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

namespace sort_key {

int byByte(const char* text, int textLength, uint8_t* key, int capacity) {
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

#ifdef TVBASE_SORT_KEY_VECTOR
// The byte permutes and compresses of AVX-512 VBMI and VBMI2; the library is
// built for any x86-64, so only the vector form's functions are compiled for them.
#define TVBASE_VECTOR_TARGET TVBASE_TARGET(TVBASE_BYTE_VECTOR_FEATURES)

bool vectorSupported() {
    return cpu::bytePermutesAndCompresses();
}

namespace {

// The pair of each of 64 places of a chunk that starts at place 0, as the words
// stored (place byte first): 255 less the place, then 1 for an apostrophe, or 2
// for a hyphen.
struct PairWords {
    uint16_t apostrophe[64], hyphen[64];
    constexpr PairWords() : apostrophe{}, hyphen{} {
        for (int i = 0; i < 64; ++i) {
            apostrophe[i] = static_cast<uint16_t>(1 << 8 | (255 - i));
            hyphen[i] = static_cast<uint16_t>(2 << 8 | (255 - i));
        }
    }
};
constexpr PairWords kPairWords;

// What the key takes from up to 64 bytes of text.
struct Chunk {
    __m512i bytes;
    __m512i weights;
    __mmask64 counted;  // the bytes with a weight
    __mmask64 skipped;  // the ignored ones
    bool ended;         // a terminator among them
};

TVBASE_VECTOR_TARGET inline Chunk lookAt(const unsigned char* text, size_t left) {
    __mmask64 in = left >= 64 ? ~0ULL : _bzhi_u64(~0ULL, static_cast<unsigned>(left));
    const __m512i bytes = _mm512_maskz_loadu_epi8(in, text);
    // A terminator within the given length ends the text.
    const __mmask64 nul = _mm512_mask_testn_epi8_mask(in, bytes, bytes);
    if (nul != 0) in &= _blsmsk_u64(nul) >> 1;
    // vpermi2b looks at the low 7 bits of each byte; the top bit picks the half.
    const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(kByteWeights.weight), bytes,
                                                 _mm512_loadu_si512(kByteWeights.weight + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(kByteWeights.weight + 128),
                                                  bytes,
                                                  _mm512_loadu_si512(kByteWeights.weight + 192));
    const __m512i weights = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
    const __mmask64 counted = _mm512_mask_test_epi8_mask(in, weights, weights);
    return {bytes, weights, counted, in & ~counted, nul != 0};
}

// Stores the chunk's weights at key and the pairs of its ignored bytes at pair;
// the chunk starts at place `at`, and its ignored bytes have places up to 254.
// Returns the ends of both.
struct Ends {
    uint8_t* key;
    uint8_t* pair;
};

TVBASE_VECTOR_TARGET inline Ends store(const Chunk& chunk, size_t at, Ends to) {
    const unsigned count = static_cast<unsigned>(__builtin_popcountll(chunk.counted));
    _mm512_mask_storeu_epi8(to.key, _bzhi_u64(~0ULL, count),
                            _mm512_maskz_compress_epi8(chunk.counted, chunk.weights));
    if (chunk.skipped == 0) return {to.key + count, to.pair};
    // Each half of the chunk as 32 words, one a place: its pair, of which those of
    // the ignored bytes are packed and stored.
    const __m512i at16 = _mm512_set1_epi16(static_cast<short>(at));
    const __mmask64 hyphens64 = _mm512_cmpeq_epi8_mask(chunk.bytes, _mm512_set1_epi8('-'));
    for (int half = 0; half < 2; ++half) {
        const __mmask32 skipped = static_cast<__mmask32>(chunk.skipped >> (32 * half));
        if (skipped == 0) continue;
        const __mmask32 hyphens = static_cast<__mmask32>(hyphens64 >> (32 * half));
        const __m512i words = _mm512_sub_epi16(
            _mm512_mask_blend_epi16(hyphens, _mm512_loadu_si512(kPairWords.apostrophe + 32 * half),
                                    _mm512_loadu_si512(kPairWords.hyphen + 32 * half)),
            at16);
        const unsigned ignored = static_cast<unsigned>(__builtin_popcount(skipped));
        _mm512_mask_storeu_epi16(to.pair, _bzhi_u32(~0U, ignored),
                                 _mm512_maskz_compress_epi16(skipped, words));
        to.pair += 2 * ignored;
    }
    return {to.key + count, to.pair};
}

// A place beyond 254 among the chunk's ignored bytes: byByte refuses those.
TVBASE_VECTOR_TARGET inline bool placeTooFar(const Chunk& chunk, size_t at) {
    return chunk.skipped != 0 && at + 63 - static_cast<size_t>(__builtin_clzll(chunk.skipped)) > 254;
}

// Texts longer than a vector: the key's length first, then the key.
TVBASE_VECTOR_TARGET __attribute__((noinline)) int longKey(const unsigned char* p, size_t textBytes,
                                                           uint8_t* key, int capacity) {
    int counted = 0, pairs = 0;
    for (size_t at = 0; at < textBytes; at += 64) {
        const Chunk chunk = lookAt(p + at, textBytes - at);
        if (placeTooFar(chunk, at)) return 0;
        counted += __builtin_popcountll(chunk.counted);
        pairs += __builtin_popcountll(chunk.skipped);
        if (counted + 1 + 2 * pairs > capacity) return 0;  // and no further look
        if (chunk.ended) break;
    }
    const int length = counted + 1 + 2 * pairs;
    key[counted] = 0;
    Ends to{key, key + counted + 1};
    for (size_t at = 0; at < textBytes; at += 64) {
        const Chunk chunk = lookAt(p + at, textBytes - at);
        to = store(chunk, at, to);
        if (chunk.ended) break;
    }
    return length;
}

}  // namespace

TVBASE_VECTOR_TARGET
int byVector(const char* text, int textLength, uint8_t* key, int capacity) {
    // byByte 64 bytes at a time: the weights by lookup in the table's four
    // quarters and the counted ones packed together, the pairs of the ignored
    // ones picked from a table of every place's pair. The key's length is known
    // before anything is stored, so that the pairs go straight to their place
    // behind the weights. Loads and stores are masked to the text and to the
    // key: the text may end at the end of a page.
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const size_t textBytes = textLength >= 0 && text != nullptr
                                 ? static_cast<size_t>(textLength)
                                 : std::strlen(reinterpret_cast<const char*>(p));
    if (textBytes > 64) return longKey(p, textBytes, key, capacity);
    // A name: one look, and no place beyond 63.
    const Chunk chunk = lookAt(p, textBytes);
    const int counted = __builtin_popcountll(chunk.counted);
    const int length = counted + 1 + 2 * __builtin_popcountll(chunk.skipped);
    if (length > capacity) return 0;
    key[counted] = 0;
    store(chunk, 0, {key, key + counted + 1});
    return length;
}
#endif

}  // namespace sort_key

int noCaseSortKey(const char* text, int textLength, uint8_t* key, int capacity) {
#ifdef TVBASE_SORT_KEY_VECTOR
    static const bool vector = sort_key::vectorSupported();
    if (vector) return sort_key::byVector(text, textLength, key, capacity);
#endif
    return sort_key::byByte(text, textLength, key, capacity);
}

int compareNoCase(const char* a, const char* b) {
    // lstrcmpiA treats a null pointer as the empty text.
    const auto* ua = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* ub = reinterpret_cast<const unsigned char*>(b ? b : "");
    if (const int primary = comparePrimary(ua, ub); primary != 0) return primary;
    return compareIgnored(ua, ub);
}

}  // namespace tvbase::platform
