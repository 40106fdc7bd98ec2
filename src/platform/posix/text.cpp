// POSIX backend: lstrcmpiA. Windows orders texts by the user locale's word sort,
// not by byte value, in levels: first the characters' primary weights
// (punctuation and symbols before digits, digits before letters, case ignored;
// a few letters count as two, "æ" as "ae"), with those equal their accents, then
// the rest of their case weights that ignoring case leaves (superscripts), and
// last the bytes that count only to break ties (the hyphen, the apostrophe, the
// dashes and most control bytes), by their places. The soft hyphen does not
// count at all. The weights of every byte of code page 1252 are measured under
// Wine (cp1252_weights.h, generated). In code page 932 the order is Japanese
// (cp932_order.h, with cp932_weights.h measured the same way); every other code
// page is read with the 1252 table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/posix/codepage.h"
#include "platform/text.h"
#include "platform/posix/cp1252_weights.h"
#include "platform/posix/cp932_weights.h"
#include "platform/posix/sort_key.h"

#ifdef TVBASE_SORT_KEY_VECTOR
#include <immintrin.h>
#endif

namespace tvbase::platform {
namespace {

using cp1252::kBytes;
using cp1252::kPlainWeight;

// The primary weight of the bytes the vector form handles (printable ASCII: one
// weight each, plain accent and case) and 0 for the hyphen and the apostrophe,
// the only tie-only bytes among them; the byte loop takes every other text.
struct PlainWeights {
    uint8_t weight[256];
    constexpr PlainWeights() : weight{} {
        for (int c = 0x20; c < 0x7F; ++c) weight[c] = kBytes[c].units == 1 ? kBytes[c].primary[0] : 0;
    }
};

constexpr PlainWeights kByteWeights;

// The weight of each byte that has exactly one, with plain accent and case and
// no tie weight (most of them), for the byte loop's quick path; 0 for the rest.
struct SimpleWeights {
    uint8_t weight[256];
    constexpr SimpleWeights() : weight{} {
        for (int c = 1; c < 256; ++c) {
            const cp1252::ByteWeights& w = kBytes[c];
            const bool simple = w.units == 1 && w.diacritic[0] == kPlainWeight &&
                                w.casing[0] == kPlainWeight && w.tie == 0;
            weight[c] = simple ? w.primary[0] : 0;
        }
    }
};

constexpr SimpleWeights kSimpleWeights;

constexpr bool printableAsciiIsPlain() {
    for (int c = 0x20; c < 0x7F; ++c) {
        const cp1252::ByteWeights& w = kBytes[c];
        if (w.units == 1 ? w.diacritic[0] != kPlainWeight || w.casing[0] != kPlainWeight || w.tie
                         : w.units != 0 || (c != '-' && c != '\'')) {
            return false;
        }
    }
    return kBytes[static_cast<unsigned char>('-')].tie != 0 &&
           kBytes[static_cast<unsigned char>('\'')].tie != 0;
}
static_assert(printableAsciiIsPlain(), "the vector form reads printable ASCII as plain");

// One of the first three levels of a text, weight by weight: the primary
// weights, or for each of them its accent or case weight.
class LevelReader {
  public:
    LevelReader(const unsigned char* text, int level) : p_(text), level_(level) {}
    // The next weight, or 0 at the end.
    int next() {
        while (*p_ && unit_ >= kBytes[*p_].units) {
            ++p_;
            unit_ = 0;
        }
        if (*p_ == 0) return 0;
        const cp1252::ByteWeights& w = kBytes[*p_];
        const int u = unit_++;
        return level_ == 0 ? w.primary[u] : level_ == 1 ? w.diacritic[u] : w.casing[u];
    }

  private:
    const unsigned char* p_;
    int level_;
    int unit_ = 0;
};

int compareLevel(const unsigned char* a, const unsigned char* b, int level) {
    LevelReader x(a, level), y(b, level);
    for (;;) {
        const int wa = x.next(), wb = y.next();
        if (wa != wb) return wa < wb ? -1 : 1;
        if (wa == 0) return 0;
    }
}

// The last level, for texts equal but for tie-only bytes, in Windows' order
// (seen under Wine): these bytes are compared in turn; at the first difference
// the text whose byte stands earlier (fewer weights and tie-only bytes before
// it) is the greater, at the same place the higher tie weight, and a text with
// more of them is the greater.
int compareTies(const unsigned char* a, const unsigned char* b) {
    size_t pa = 0, pb = 0;
    for (;;) {
        while (*a && kBytes[*a].tie == 0) pa += kBytes[*a++].units;
        while (*b && kBytes[*b].tie == 0) pb += kBytes[*b++].units;
        if (*a == 0 || *b == 0) return (*a != 0) - (*b != 0);
        if (pa != pb) return pa < pb ? 1 : -1;
        if (kBytes[*a].tie != kBytes[*b].tie) return kBytes[*a].tie < kBytes[*b].tie ? -1 : 1;
        ++a, ++b, ++pa, ++pb;
    }
}

// The characters of code page 932 by their bytes.
struct Table932 {
    const cp932::Unit& operator()(unsigned char lead, unsigned char trail) const {
        if (trail == 0) return cp932::kUnits[cp932::kSingle[lead]];
        return cp932::kUnits[cp932::kDouble[cp932::kLeadRow[lead] - 1][trail]];
    }
};

// The most bytes one character puts in a code page 932 key, in all its levels.
// A repeat mark puts in what the character before it does, which may have more
// bytes than the mark: the bound is for any character in place of each byte.
constexpr int mostKeyBytesOfACharacter932() {
    int most = 0;
    for (const cp932::Unit& u : cp932::kUnits) {
        const int bytes = u.kind == cp932::kTie ? 4
                                                : u.primaryBytes + u.accents + u.cases +
                                                      (u.kind == cp932::kKana ? 4 : 0);
        if (bytes > most) most = bytes;
    }
    return most;
}

}  // namespace

// Code page 1252: at most two weights a byte, three levels and a pair a
// tie-only byte, and no place beyond 254 in 127 bytes. Code page 932: what each
// character puts in, the accent a separate mark before any weight makes and the
// levels' seven ends. The key of any such text fits.
const bool kNoCaseSortKeyNeverFails = true;
static_assert(6 * 127 + 3 <= kNoCaseSortKeyCapacity);
static_assert(mostKeyBytesOfACharacter932() * 127 + 1 + 7 <= kNoCaseSortKeyCapacity);
// The room compare932 gives a long text's key for each of its bytes.
constexpr size_t kKeyRoomPerByte932 = 8;
static_assert(mostKeyBytesOfACharacter932() <= kKeyRoomPerByte932);

namespace sort_key {

int codePage() {
    static const int page = posix::currentCodePage() == 932 ? 932 : 1252;
    return page;
}

int codePage932(const char* text, int textLength, uint8_t* key, int capacity) {
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const size_t textBytes = textLength >= 0 && text != nullptr
                                 ? static_cast<size_t>(textLength)
                                 : std::strlen(reinterpret_cast<const char*>(p));
    return cp932::sortKey(Table932{}, p, textBytes, key, capacity);
}

int byByte(const char* text, int textLength, uint8_t* key, int capacity) {
    // The key is compareNoCase's levels laid out one after the other: the
    // primary weights (all above 0) and a 0 that ends them; the accent weights
    // and, when any case weight is not plain, a 1 and the case weights, with
    // plain weights at the end of either left out, and a 0 (the weights are 2 or
    // more, so a shorter run meets the 1 or the 0 first and is the lesser); then
    // one pair for each tie-only byte: 255 less its place (an earlier one is the
    // greater) and its tie weight. A text with more tie-only bytes is the
    // greater. Places beyond 254 cannot be told apart this way, so such a text
    // has no key.
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    const size_t textBytes = textLength >= 0 && text != nullptr
                                 ? static_cast<size_t>(textLength)
                                 : std::strlen(reinterpret_cast<const char*>(p));
    // The accent and case weights up to the last one that is not plain; those
    // before it are filled in with the plain weight only when it comes. Room for
    // the weights of 255 bytes: a longer text with an accent has no key.
    uint8_t accents[2 * 255], cases[2 * 255], ties[2 * 255];
    int length = 0, pairs = 0, lastAccent = 0, lastCase = 0;
    // A byte's place counts the weights and tie-only bytes before it: the byte's
    // index, less what the bytes before it count for less than one.
    ptrdiff_t shift = 0;
    for (size_t at = 0; at < textBytes; ++at) {
        if (const uint8_t weight = kSimpleWeights.weight[p[at]]; weight != 0) {
            if (length >= capacity) return 0;
            key[length++] = weight;
            continue;
        }
        if (p[at] == 0) break;  // a terminator within the given length ends the text
        const cp1252::ByteWeights& w = kBytes[p[at]];
        for (int u = 0; u < w.units; ++u) {
            if (length >= capacity || length >= static_cast<int>(sizeof accents)) return 0;
            key[length] = w.primary[u];
            if (w.diacritic[u] != kPlainWeight) {
                std::memset(accents + lastAccent, kPlainWeight, static_cast<size_t>(length - lastAccent));
                accents[length] = w.diacritic[u];
                lastAccent = length + 1;
            }
            if (w.casing[u] != kPlainWeight) {
                std::memset(cases + lastCase, kPlainWeight, static_cast<size_t>(length - lastCase));
                cases[length] = w.casing[u];
                lastCase = length + 1;
            }
            ++length;
        }
        if (w.tie != 0) {
            const ptrdiff_t place = static_cast<ptrdiff_t>(at) + shift;
            if (place > 254) return 0;
            ties[pairs++] = static_cast<uint8_t>(255 - place);
            ties[pairs++] = w.tie;
        }
        shift += w.units + (w.tie != 0 ? 1 : 0) - 1;
    }
    const int rest = 1 + lastAccent + (lastCase ? 1 + lastCase : 0) + 1 + pairs;
    if (length + rest > capacity) return 0;
    key[length++] = 0;
    std::memcpy(key + length, accents, static_cast<size_t>(lastAccent));
    length += lastAccent;
    if (lastCase) {
        key[length++] = 1;
        std::memcpy(key + length, cases, static_cast<size_t>(lastCase));
        length += lastCase;
    }
    key[length++] = 0;
    std::memcpy(key + length, ties, static_cast<size_t>(pairs));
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
// stored (place byte first): 255 less the place, then the tie weight of the
// apostrophe or of the hyphen.
struct PairWords {
    uint16_t apostrophe[64], hyphen[64];
    constexpr PairWords() : apostrophe{}, hyphen{} {
        const int apostropheTie = kBytes[static_cast<unsigned char>('\'')].tie;
        const int hyphenTie = kBytes[static_cast<unsigned char>('-')].tie;
        for (int i = 0; i < 64; ++i) {
            apostrophe[i] = static_cast<uint16_t>(apostropheTie << 8 | (255 - i));
            hyphen[i] = static_cast<uint16_t>(hyphenTie << 8 | (255 - i));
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
    bool plain;         // printable ASCII only, as kByteWeights covers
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
    // Outside 0x20 to 0x7E: the byte loop's (bytes less 0x20 below 0x5F are in).
    const __mmask64 other = _mm512_mask_cmpge_epu8_mask(
        in, _mm512_sub_epi8(bytes, _mm512_set1_epi8(0x20)), _mm512_set1_epi8(0x5F));
    return {bytes, weights, counted, in & ~counted, nul != 0, other == 0};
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

// Texts longer than a vector: the key's length first, then the key. A plain
// text has no accent or case weights: its key is the weights, two 0s and the
// pairs.
TVBASE_VECTOR_TARGET __attribute__((noinline)) int longKey(const unsigned char* p, size_t textBytes,
                                                           uint8_t* key, int capacity) {
    int counted = 0, pairs = 0;
    for (size_t at = 0; at < textBytes; at += 64) {
        const Chunk chunk = lookAt(p + at, textBytes - at);
        if (!chunk.plain) {
            return byByte(reinterpret_cast<const char*>(p), static_cast<int>(textBytes), key,
                          capacity);
        }
        if (placeTooFar(chunk, at)) return 0;
        counted += __builtin_popcountll(chunk.counted);
        pairs += __builtin_popcountll(chunk.skipped);
        if (counted + 2 + 2 * pairs > capacity) return 0;  // and no further look
        if (chunk.ended) break;
    }
    const int length = counted + 2 + 2 * pairs;
    key[counted] = 0;
    key[counted + 1] = 0;
    Ends to{key, key + counted + 2};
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
    // byByte 64 bytes at a time, for texts of printable ASCII only (any other
    // text goes to byByte): the weights by lookup in the table's four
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
    if (!chunk.plain) return byByte(text, textLength, key, capacity);
    const int counted = __builtin_popcountll(chunk.counted);
    const int length = counted + 2 + 2 * __builtin_popcountll(chunk.skipped);
    if (length > capacity) return 0;
    key[counted] = 0;
    key[counted + 1] = 0;
    store(chunk, 0, {key, key + counted + 2});
    return length;
}
#endif

}  // namespace sort_key

int noCaseSortKey(const char* text, int textLength, uint8_t* key, int capacity) {
    if (sort_key::codePage() == 932) return sort_key::codePage932(text, textLength, key, capacity);
#ifdef TVBASE_SORT_KEY_VECTOR
    static const bool vector = sort_key::vectorSupported();
    if (vector) return sort_key::byVector(text, textLength, key, capacity);
#endif
    return sort_key::byByte(text, textLength, key, capacity);
}

namespace {

// Code page 932: the two texts' keys compared. A text longer than a name gets
// the room for its key from the heap; should that fail, the texts are compared
// by the code page 1252 table instead (-2: no key).
int compare932(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    constexpr size_t kShort = 127;
    uint8_t local[2][kNoCaseSortKeyCapacity];
    auto capacity = [](size_t length) { return kKeyRoomPerByte932 * length + 8; };
    uint8_t* ka = local[0];
    uint8_t* kb = local[1];
    uint8_t* heap = nullptr;
    if (la > kShort || lb > kShort) {
        heap = new (std::nothrow) uint8_t[capacity(la) + capacity(lb)];
        if (heap == nullptr) return -2;
        ka = heap;
        kb = heap + capacity(la);
    }
    const int na = sort_key::codePage932(a, static_cast<int>(la), ka,
                                         static_cast<int>(heap ? capacity(la) : sizeof local[0]));
    const int nb = sort_key::codePage932(b, static_cast<int>(lb), kb,
                                         static_cast<int>(heap ? capacity(lb) : sizeof local[1]));
    int order = -2;
    if (na > 0 && nb > 0) {
        const int c = std::memcmp(ka, kb, static_cast<size_t>(na < nb ? na : nb));
        order = c != 0 ? (c < 0 ? -1 : 1) : (na > nb) - (na < nb);
    }
    delete[] heap;
    return order;
}

}  // namespace

int compareNoCase(const char* a, const char* b) {
    // lstrcmpiA treats a null pointer as the empty text.
    if (sort_key::codePage() == 932) {
        if (const int order = compare932(a ? a : "", b ? b : ""); order != -2) return order;
    }
    const auto* ua = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* ub = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (int level = 0; level < 3; ++level) {
        if (const int order = compareLevel(ua, ub, level); order != 0) return order;
    }
    return compareTies(ua, ub);
}

}  // namespace tvbase::platform
