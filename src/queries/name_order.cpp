// Ordering a host definition list. The comb sort's order is what callers get,
// ties and empty names included, but the comb sort itself makes about 1.2
// million comparisons for 32767 names. Where no two non-empty names compare
// equal and no name is empty, every correct sort gives the one order the comb
// sort ends in, since the comb sort only stops after a pass of gap 1 that found
// nothing out of order. So each name is turned once into its sort key (keys
// compare with memcmp as the names compare), the bytes where keys differ are
// packed into one number a key and sorted by a radix sort, and the comb sort
// runs only when a tie or an empty name is found, then over the keys' ranks
// instead of the names.
//
// The keys are made as the names arrive, from the body in cache, and a name
// stores only the 24 characters a list keeps: the list never holds its names
// twice over in 128-byte slots.
#include "queries/name_order.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "queries/list_measures.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define TVBASE_PACK_BY_EXTRACT 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tvbase {
namespace {

constexpr int kWireName = 128;
constexpr size_t kMaxNameLength = kWireName - 1;
constexpr const char* kDefaultName = "DEFAULT";
// The room a key has in its name's record; longer keys live in the store.
constexpr int kHomeBytes = 32;
constexpr int kKeyRoom = platform::kNoCaseSortKeyCapacity;

// One gathered name, in received order; what the list keeps of it lies in a
// block of its own, which the ordered list is copied from.
struct Gathered {
    uint8_t key[kHomeBytes];  // the sort key, when it has at most kHomeBytes
    uint16_t nameLength;      // 0: an empty name
    uint16_t keyLength;       // 0: no key (an empty name, or none could be made)
    int32_t spill;            // -1, or the spill record of this name
};
static_assert(sizeof(Gathered) == 40);

// A key; an empty name has none (length 0).
struct KeyRef {
    const uint8_t* bytes;
    uint32_t length;
};

// Where a long key or a long name lives instead.
struct Spill {
    const uint8_t* key;  // null: the key is in its record
    const char* name;    // the whole name; null: kept holds it whole
};

// The key of each slot, read from its record (or the spill record it names),
// so that the sort keeps no table of its own.
class KeyTable {
  public:
    KeyTable(const RecordBlock& names, const RecordBlock& spills)
        : names_(names), spills_(spills) {}
    KeyRef operator[](int32_t slot) const {
        const auto* name = reinterpret_cast<const Gathered*>(names_.record(slot));
        const uint8_t* bytes = name->key;
        if (name->spill >= 0) {
            const auto* spill = reinterpret_cast<const Spill*>(spills_.record(name->spill));
            if (spill->key != nullptr) bytes = spill->key;
        }
        return {bytes, name->keyLength};
    }

  private:
    const RecordBlock& names_;
    const RecordBlock& spills_;
};

// The first length bytes of the 24 a record holds, zero-filled behind: three
// words and a mask, since the wire record always has 128 bytes to read.
void keepStart(const uint8_t* wire, size_t length, char* kept) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t words[3];
        std::memcpy(words, wire, sizeof words);
        for (size_t w = 0; w < 3; ++w) {
            const size_t left = length > 8 * w ? length - 8 * w : 0;
            if (left < 8) words[w] &= (uint64_t{1} << (8 * left)) - 1;
        }
        std::memcpy(kept, words, sizeof words);
    } else {
        const size_t n = std::min<size_t>(length, kListNameLength);
        std::memcpy(kept, wire, n);
        std::memset(kept + n, 0, kListNameLength - n);
    }
}
static_assert(kListNameLength == 24, "keepStart copies three words");

// How many of the first limit bytes a and b share. Both may be read up to the
// eight-byte boundary past limit: a key in its record has the record behind it,
// one in the store the slack the store keeps.
uint32_t sharedLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    if constexpr (std::endian::native == std::endian::little) {
        for (uint32_t same = 0; same < limit; same += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + same, 8);
            std::memcpy(&y, b + same, 8);
            if (x != y) {
                return std::min(limit, same + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8);
            }
        }
        return limit;
    } else {
        uint32_t same = 0;
        while (same < limit && a[same] == b[same]) ++same;
        return same;
    }
}

int compareKeys(const KeyRef& a, const KeyRef& b, uint32_t from) {
    const uint32_t common = std::min(a.length, b.length);
    if (from > common) from = common;
    if (const int c = std::memcmp(a.bytes + from, b.bytes + from, common - from); c != 0) return c;
    return (a.length > b.length) - (a.length < b.length);
}

bool sameKey(const KeyRef& a, const KeyRef& b) {
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// What the sort moves: a number made of the key bytes it sorts by at the moment,
// above the name's slot in the low 16 bits.
constexpr int kSlotBits = 16;
static_assert(kMaxListRecords <= (1 << kSlotBits), "every slot fits below the packed bytes");
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr uint32_t kPackedBits = 64 - kSlotBits;

int32_t slotOf(uint64_t entry) {
    return static_cast<int32_t>(entry & kSlotMask);
}

// Bytes [at, at + 16) of a key, bytes past the key's end read as zero.
struct Window {
    uint8_t bytes[16];
};

void windowAt(const KeyRef& key, uint32_t at, Window* window) {
    if (at < key.length && key.length - at >= 16) {
        std::memcpy(window->bytes, key.bytes + at, 16);
        return;
    }
    std::memset(window->bytes, 0, 16);
    if (at < key.length) std::memcpy(window->bytes, key.bytes + at, key.length - at);
}

// Which bytes of a window the sort packs into its number, each as its distance
// from the least value it takes in the group, in as many bits as the greatest
// distance needs: that keeps the order, and bytes that are the same in every
// key take no bits at all. Bytes are taken in order while the number has room;
// equal numbers then mean keys equal up to next.
struct Plan {
    int items = 0;
    uint8_t position[16] = {}, least[16] = {}, shift[16] = {};
    uint32_t bits = 0;
    uint32_t next = 0;
    // The same plan for bit extraction: each window byte less its least value
    // (0 where the byte is not packed), and the bits that distance takes in each
    // half of the window, read with the window's first byte highest.
    uint8_t leastAt[16] = {};
    uint64_t firstHalfBits = 0, secondHalfBits = 0;
    int secondHalfWidth = 0;
};

// Each byte's place in the number: above the bits of the bytes after it.
Plan finished(Plan plan) {
    uint8_t below = 0;
    for (int i = plan.items - 1; i >= 0; --i) {
        const uint8_t width = plan.shift[i];
        const int p = plan.position[i];
        plan.leastAt[p] = plan.least[i];
        const uint64_t bits = (uint64_t{1} << width) - 1;
        if (p < 8) {
            plan.firstHalfBits |= bits << (8 * (7 - p));
        } else {
            plan.secondHalfBits |= bits << (8 * (15 - p));
            plan.secondHalfWidth += width;
        }
        plan.shift[i] = below;
        below = static_cast<uint8_t>(below + width);
    }
    return plan;
}

Plan planFor(const Window& least, const Window& most, uint32_t depth) {
    Plan plan;
    for (int p = 0; p < 16; ++p) {
        if (least.bytes[p] == most.bytes[p]) continue;
        const int width = std::bit_width(static_cast<unsigned>(most.bytes[p] - least.bytes[p]));
        if (plan.bits + static_cast<uint32_t>(width) > kPackedBits) {
            plan.next = depth + static_cast<uint32_t>(p);
            return finished(plan);
        }
        plan.position[plan.items] = static_cast<uint8_t>(p);
        plan.least[plan.items] = least.bytes[p];
        plan.shift[plan.items] = static_cast<uint8_t>(width);  // a width until the end
        ++plan.items;
        plan.bits += static_cast<uint32_t>(width);
    }
    plan.next = depth + 16;
    return finished(plan);
}

#ifdef TVBASE_PACK_BY_EXTRACT
// pext gathers a plan's bits from each half of a window in one instruction. It
// is quick on Intel cores and on AMD ones from family 19h; the AMD cores before
// run it in microcode, at up to hundreds of cycles, and keep the plain loop.
bool bitExtractIsQuick() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d) || a < 7) return false;
    const bool intel = b == 0x756e6547 && d == 0x49656e69 && c == 0x6c65746e;  // GenuineIntel
    const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;    // AuthenticAMD
    __cpuid(1, a, b, c, d);
    const unsigned family = ((a >> 8) & 0xF) == 0xF ? 0xF + ((a >> 20) & 0xFF) : (a >> 8) & 0xF;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_BMI2) != 0 && (intel || (amd && family >= 0x19));
}

__attribute__((target("bmi2"))) void packAllByExtract(uint64_t* entries, const Window* windows,
                                                      int32_t n, const Plan& plan) {
    const __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plan.leastAt));
    for (int32_t i = 0; i < n; ++i) {
        const __m128i distance = _mm_sub_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(windows[i].bytes)), least);
        const auto first = static_cast<uint64_t>(_mm_cvtsi128_si64(distance));
        const auto second =
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(distance, distance)));
        const uint64_t value = _pext_u64(__builtin_bswap64(first), plan.firstHalfBits)
                                   << plan.secondHalfWidth |
                               _pext_u64(__builtin_bswap64(second), plan.secondHalfBits);
        entries[i] = value << kSlotBits | (entries[i] & kSlotMask);
    }
}
#endif

uint64_t packed(const Window& window, const Plan& plan) {
    uint64_t value = 0;
    for (int i = 0; i < plan.items; ++i) {
        value += static_cast<uint64_t>(window.bytes[plan.position[i]] - plan.least[i])
                 << plan.shift[i];
    }
    return value;
}

// Each entry's number from its window, above its slot.
void packAll(uint64_t* entries, const Window* windows, int32_t n, const Plan& plan) {
#ifdef TVBASE_PACK_BY_EXTRACT
    static const bool quick = bitExtractIsQuick();
    if (quick) {
        packAllByExtract(entries, windows, n, plan);
        return;
    }
#endif
    for (int32_t i = 0; i < n; ++i) {
        entries[i] = packed(windows[i], plan) << kSlotBits | (entries[i] & kSlotMask);
    }
}

// LSD radix sort of entries by their bits above the slot, at most eleven bits a
// pass; short runs by comparison. The result ends in entries.
void sortByNumber(uint64_t* entries, uint64_t* spare, int32_t n, uint32_t bits) {
    if (n <= 256) {
        std::sort(entries, entries + n);
        return;
    }
    constexpr int kMaxPasses = (kPackedBits + 10) / 11;
    const int passes = static_cast<int>((bits + 10) / 11);
    const int digit = static_cast<int>((bits + static_cast<uint32_t>(passes) - 1) /
                                       static_cast<uint32_t>(passes));
    const uint32_t buckets = uint32_t{1} << digit;
    const uint64_t mask = buckets - 1;
    uint32_t counts[kMaxPasses][2048];
    for (int p = 0; p < passes; ++p) std::memset(counts[p], 0, buckets * sizeof(uint32_t));
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t number = entries[i] >> kSlotBits;
        for (int p = 0; p < passes; ++p) ++counts[p][(number >> (p * digit)) & mask];
    }
    uint64_t* from = entries;
    uint64_t* to = spare;
    for (int p = 0; p < passes; ++p) {
        uint32_t* count = counts[p];
        uint32_t start = 0;
        for (uint32_t v = 0; v < buckets; ++v) {
            const uint32_t c = count[v];
            count[v] = start;
            start += c;
        }
        const int shift = kSlotBits + p * digit;
        for (int32_t i = 0; i < n; ++i) to[count[(from[i] >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries) std::memcpy(entries, from, static_cast<size_t>(n) * sizeof(uint64_t));
}

void sortWindowed(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows,
                  int32_t n, uint32_t depth, const Window& least, const Window& most, bool* tie);

// The least and the greatest value of each byte over n windows, kept in
// registers: widening one pair in memory after another would make each window
// wait for the store of the one before.
void rangeOf(const Window* windows, int32_t n, Window* least, Window* most) {
#ifdef __SSE2__
    __m128i low = _mm_set1_epi8(static_cast<char>(0xFF));
    __m128i high = _mm_setzero_si128();
    for (int32_t i = 0; i < n; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(windows[i].bytes));
        low = _mm_min_epu8(low, bytes);
        high = _mm_max_epu8(high, bytes);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(least->bytes), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(most->bytes), high);
#else
    std::memset(least->bytes, 0xFF, 16);
    std::memset(most->bytes, 0, 16);
    for (int32_t i = 0; i < n; ++i) {
        for (int p = 0; p < 16; ++p) {
            least->bytes[p] = std::min(least->bytes[p], windows[i].bytes[p]);
            most->bytes[p] = std::max(most->bytes[p], windows[i].bytes[p]);
        }
    }
#endif
}

// Sorts the entries of a group whose keys agree before depth: by the number
// made from their windows at depth, then each run of equal numbers by what
// follows, until the keys differ or end. Sets *tie when two keys are equal,
// which the sort finds out without comparing keys whole.
void sortGroup(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows, int32_t n,
               uint32_t depth, bool* tie) {
    if (n < 2) return;
    if (n <= 16) {
        auto greater = [&](uint64_t a, uint64_t b) {
            return compareKeys(keys[slotOf(a)], keys[slotOf(b)], depth) > 0;
        };
        for (int32_t i = 1; i < n; ++i) {
            const uint64_t held = entries[i];
            int32_t j = i;
            for (; j > 0 && greater(entries[j - 1], held); --j) entries[j] = entries[j - 1];
            entries[j] = held;
        }
        for (int32_t i = 1; i < n && !*tie; ++i) {
            *tie = compareKeys(keys[slotOf(entries[i - 1])], keys[slotOf(entries[i])], depth) == 0;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) windowAt(keys[slotOf(entries[i])], depth, &windows[i]);
    Window least, most;
    rangeOf(windows, n, &least, &most);
    sortWindowed(keys, entries, spare, windows, n, depth, least, most, tie);
}

void sortWindowed(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows,
                  int32_t n, uint32_t depth, const Window& least, const Window& most, bool* tie) {
    const Plan plan = planFor(least, most, depth);
    if (plan.items > 0) {
        packAll(entries, windows, n, plan);
        sortByNumber(entries, spare, n, plan.bits);
    }
    for (int32_t run = 0; run < n;) {
        int32_t end = run + 1;
        while (end < n && (entries[end] >> kSlotBits) == (entries[run] >> kSlotBits)) ++end;
        if (end - run > 1) {
            bool longer = false;
            for (int32_t i = run; i < end && !longer; ++i) {
                longer = keys[slotOf(entries[i])].length > plan.next;
            }
            if (longer) {
                sortGroup(keys, entries + run, spare + run, windows + run, end - run, plan.next, tie);
            } else {
                // Every key of the run ends by next with the same bytes, zeros aside:
                // the shorter ones come first, those of one length are equal.
                std::sort(entries + run, entries + end, [&](uint64_t a, uint64_t b) {
                    return keys[slotOf(a)].length < keys[slotOf(b)].length;
                });
                for (int32_t i = run + 1; i < end && !*tie; ++i) {
                    *tie = keys[slotOf(entries[i - 1])].length == keys[slotOf(entries[i])].length;
                }
            }
        }
        run = end;
    }
}

// A few keys that differ early (one "DEFAULT" among names that share a long
// start) would spend the number's bits on bytes where only they differ. So a
// large list is split by the first byte of its keys, and each part starts from
// the bytes its own keys share (counted as the names came in).
constexpr int32_t kSplitAbove = 256;

// The comb sort over ranks (equal for equal keys, -1 for an empty name, which is
// never out of order with anything), in received order.
struct Ranked {
    int32_t rank;
    int32_t slot;
};

template <typename OutOfOrder>
void combSort(Ranked* items, int32_t count, OutOfOrder outOfOrder) {
    int32_t gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int32_t i = 0; i + gap < count; ++i) {
            if (outOfOrder(items[i], items[i + gap])) {
                std::swap(items[i], items[i + gap]);
                swapped = true;
            }
        }
    }
}

// Puts the name from `from`, bounded to 24 characters, into slot `to` (which may
// be the same) and zeroes the rest of the slot, key bytes included.
void placeName(RecordBlock& names, int32_t to, const uint8_t* from) {
    uint8_t* slot = names.record(to);
    const size_t length = strnlen(reinterpret_cast<const char*>(from), kListNameLength);
    if (slot != from) std::memcpy(slot, from, length);
    std::memset(slot + length, 0, kWireName - length);
}

// Moves the names into order in place, one cycle of the permutation at a time:
// position p is to hold the name now at slot order[p]. Only what a name keeps
// in a list travels. order is used up.
void storeInOrder(RecordBlock& names, int32_t* order) {
    uint8_t held[kWireName] = {};
    for (int32_t start = 0; start < names.count(); ++start) {
        if (order[start] < 0) continue;
        if (order[start] == start) {
            placeName(names, start, names.record(start));
            order[start] = -1;
            continue;
        }
        std::memcpy(held, names.record(start), kListNameLength);
        int32_t at = start;
        for (;;) {
            const int32_t from = order[at];
            order[at] = -1;  // placed
            if (from == start) {
                placeName(names, at, held);
                break;
            }
            placeName(names, at, names.record(from));
            at = from;
        }
    }
}

// The first name equal to "DEFAULT" (in any case) to the front, the names before
// it one place back in their order.
template <typename IsDefault>
void defaultFirst(int32_t* order, int32_t count, IsDefault isDefault) {
    if (isDefault(order[0])) return;
    for (int32_t k = 1; k < count; ++k) {
        if (isDefault(order[k])) {
            const int32_t moved = order[k];
            std::memmove(order + 1, order, static_cast<size_t>(k) * sizeof(int32_t));
            order[0] = moved;
            return;
        }
    }
}

// The memory of one ordering, in one piece: entries and spare for the sort,
// windows for it too and then for the ranks (8 bytes a name) and the final order
// (4 bytes a name). A large piece is a list region, as the record blocks'
// chunks are, so that its cost does not depend on the heap.
class Work {
  public:
    explicit Work(size_t n) : bytes_(n * (2 * sizeof(uint64_t) + sizeof(Window))) {
        if (bytes_ >= kRegionAbove) {
            region_ = takeListRegion(bytes_);
            if (region_.base != nullptr && !commitListRegion(region_, bytes_)) {
                giveBackListRegion(region_);
            }
        }
        base_ = region_.base != nullptr ? region_.base : std::malloc(bytes_);
        if (base_ == nullptr) return;
        auto* bytes = static_cast<uint8_t*>(base_);
        entries = reinterpret_cast<uint64_t*>(bytes);
        spare = entries + n;
        windows = reinterpret_cast<Window*>(spare + n);
    }
    ~Work() {
        if (region_.base != nullptr) {
            giveBackListRegion(region_);
        } else {
            std::free(base_);
        }
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    bool ok() const { return base_ != nullptr; }
    size_t bytes() const { return bytes_; }

    uint64_t* entries = nullptr;
    uint64_t* spare = nullptr;
    Window* windows = nullptr;

  private:
    static constexpr size_t kRegionAbove = 256 * 1024;
    size_t bytes_;
    ListRegion region_;
    void* base_ = nullptr;
};

}  // namespace

HostDefinitionGather::ByteStore::~ByteStore() {
    for (int32_t i = 0; i < chunkCount_; ++i) std::free(chunks_[i]);
    std::free(chunks_);
}

uint8_t* HostDefinitionGather::ByteStore::room() {
    // Eight bytes beyond the room stay readable, for the word-wise compares.
    static_assert(kChunk >= kKeyRoom + 8);
    if (chunkCount_ == 0 || used_ + kKeyRoom + 8 > kChunk) {
        if (chunkCount_ == tableSize_) {
            const int32_t size = tableSize_ ? tableSize_ * 2 : 16;
            void* grown = std::realloc(chunks_, static_cast<size_t>(size) * sizeof(uint8_t*));
            if (grown == nullptr) return nullptr;
            chunks_ = static_cast<uint8_t**>(grown);
            tableSize_ = size;
        }
        auto* chunk = static_cast<uint8_t*>(std::malloc(kChunk));
        if (chunk == nullptr) return nullptr;
        chunks_[chunkCount_++] = chunk;
        used_ = 0;
    }
    return chunks_[chunkCount_ - 1] + used_;
}

size_t HostDefinitionGather::ByteStore::bytesHeld() const {
    return static_cast<size_t>(chunkCount_) * kChunk +
           static_cast<size_t>(tableSize_) * sizeof(uint8_t*);
}

HostDefinitionGather::HostDefinitionGather()
    : names_(sizeof(Gathered)), kept_(kListNameLength), spills_(sizeof(Spill)) {}

HostDefinitionGather::~HostDefinitionGather() = default;

bool HostDefinitionGather::reserve(int32_t total) {
    return names_.reserve(total) && kept_.reserve(total);
}

int32_t HostDefinitionGather::count() const {
    return names_.count();
}

void HostDefinitionGather::take(const uint8_t* records, int32_t count) {
    for (int32_t i = 0; i < count; ++i) takeOne(records + static_cast<size_t>(i) * kWireName);
}

void HostDefinitionGather::takeOne(const uint8_t* wire) {
    // Every field is written below; key bytes past the key's length are never read.
    auto* name = reinterpret_cast<Gathered*>(names_.appendUnfilled());
    const char* text = reinterpret_cast<const char*>(wire);
    const size_t length = strnlen(text, kMaxNameLength);
    name->nameLength = static_cast<uint16_t>(length);
    name->keyLength = 0;
    name->spill = -1;
    keepStart(wire, length, reinterpret_cast<char*>(kept_.appendUnfilled()));
    if (length == 0) {
        ++empties_;
        return;
    }
    if (names_.count() == 1) {
        std::memcpy(first_, wire, length);
        first_[length] = '\0';
    }
    Spill spill{nullptr, nullptr};
    // Whole names are kept only where a key may fail and the names must then be
    // compared instead; the first one always, for a list of one.
    if (!platform::kNoCaseSortKeyNeverFails && length > kListNameLength) {
        uint8_t* room = store_.room();
        if (room == nullptr) {
            noMemory_ = true;
            return;
        }
        std::memcpy(room, wire, length);
        room[length] = 0;
        store_.commit(length + 1);
        spill.name = reinterpret_cast<const char*>(room);
    }
    // Straight into the record while keys fit there; after one that did not (on
    // Windows the locale's keys are long), into the store first.
    const int textLength = static_cast<int>(length);
    int keyLength = keyHomeFirst_ ? platform::noCaseSortKey(text, textLength, name->key, kHomeBytes)
                                  : 0;
    const uint8_t* key = name->key;
    if (keyLength <= 0) {
        uint8_t* room = store_.room();
        if (room == nullptr) {
            noMemory_ = true;
            return;
        }
        keyLength = platform::noCaseSortKey(text, textLength, room, kKeyRoom);
        if (keyLength <= 0) {
            noKey_ = true;
            keyLength = 0;
        } else if (keyLength <= kHomeBytes) {
            std::memcpy(name->key, room, static_cast<size_t>(keyLength));
            keyHomeFirst_ = true;
        } else {
            store_.commit(static_cast<size_t>(keyLength));
            spill.key = room;
            key = room;
            keyHomeFirst_ = false;
        }
    }
    name->keyLength = static_cast<uint16_t>(keyLength);
    if (spill.key != nullptr || spill.name != nullptr) {
        if (!spills_.reserve(spills_.count() + 1)) {
            noMemory_ = true;
            return;
        }
        name->spill = spills_.count();
        std::memcpy(spills_.appendUnfilled(), &spill, sizeof spill);
    }
    if (keyLength == 0) return;
    // The key is counted in with the next name: read right after it was stored,
    // its bytes would wait for the store to complete.
    countIn(pendingKey_, pendingLength_);
    pendingKey_ = key;
    pendingLength_ = static_cast<uint32_t>(keyLength);
}

void HostDefinitionGather::countIn(const uint8_t* key, uint32_t length) {
    if (key == nullptr) return;
    const uint8_t lead = key[0];
    ++countByLead_[lead];
    if (firstByLead_[lead] == nullptr) {
        firstByLead_[lead] = key;
        sharedByLead_[lead] = length;
    } else {
        sharedByLead_[lead] =
            sharedLength(firstByLead_[lead], key, std::min(sharedByLead_[lead], length));
    }
}

const char* HostDefinitionGather::wholeName(int32_t slot, char (&room)[128]) const {
    if (slot == 0) return first_;
    const auto* name = reinterpret_cast<const Gathered*>(names_.record(slot));
    if (name->spill >= 0) {
        const auto* spill = reinterpret_cast<const Spill*>(spills_.record(name->spill));
        if (spill->name != nullptr) return spill->name;
    }
    std::memcpy(room, kept_.record(slot), kListNameLength);
    room[name->nameLength] = '\0';
    return room;
}

bool HostDefinitionGather::keep(RecordBlock& out) {
    if (noMemory_) return false;
    countIn(pendingKey_, pendingLength_);
    pendingKey_ = nullptr;
    const size_t gathered =
        names_.peakBytes() + kept_.peakBytes() + spills_.peakBytes() + store_.bytesHeld();
    size_t work = 0;
    bool kept = false;
    if (count() == 0) {
        RecordBlock none(kWireName);
        out.swap(none);
        kept = true;
    } else if (count() == 1) {
        kept = keepOne(out);
    } else {
        switch (noKey_ ? Outcome::noKey : keepOrdered(out, &work)) {
            case Outcome::ordered: kept = true; break;
            case Outcome::noMemory: kept = false; break;
            // Where keys never fail the whole names were not kept; should one fail
            // all the same, the list is refused rather than ordered by cut names.
            case Outcome::noKey:
                kept = !platform::kNoCaseSortKeyNeverFails && keepPlainly(out);
                break;
        }
    }
    if (kept) measures::noteGatherPeak(gathered + work + out.bytesHeld());
    return kept;
}

bool HostDefinitionGather::keepOne(RecordBlock& out) {
    RecordBlock one(kWireName);
    if (!one.reserve(1)) return false;
    char room[128];
    const char* name = wholeName(0, room);
    std::memcpy(one.append(), name, strnlen(name, kMaxNameLength));
    out.swap(one);
    return true;
}

// A name without a key (Windows could not make one): the whole names, compared.
bool HostDefinitionGather::keepPlainly(RecordBlock& out) {
    RecordBlock whole(kWireName);
    if (!whole.reserve(count())) return false;
    for (int32_t slot = 0; slot < count(); ++slot) {
        char room[128];
        const char* name = wholeName(slot, room);
        std::memcpy(whole.append(), name, strnlen(name, kMaxNameLength));
    }
    if (!orderHostDefinitionsPlainly(whole)) return false;
    out.swap(whole);
    return true;
}

HostDefinitionGather::Outcome HostDefinitionGather::keepOrdered(RecordBlock& out,
                                                                size_t* workBytes) {
    const int32_t count = names_.count();
    const size_t n = static_cast<size_t>(count);
    Work work(n);
    RecordBlock sorted(kListNameLength);
    if (!work.ok() || !sorted.reserve(count)) return Outcome::noMemory;
    static_assert(sizeof(Window) >= sizeof(Ranked) + sizeof(int32_t));
    auto* ranked = reinterpret_cast<Ranked*>(work.windows);
    auto* order = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(work.windows) +
                                             n * sizeof(Ranked));
    *workBytes = work.bytes();

    uint8_t defaultBytes[kKeyRoom];
    const int defaultLength = platform::noCaseSortKey(kDefaultName, -1, defaultBytes, kKeyRoom);
    if (defaultLength <= 0) return Outcome::noKey;
    const KeyRef defaultKey{defaultBytes, static_cast<uint32_t>(defaultLength)};

    // One pass puts each key in its part and reads its first window; each part's
    // byte ranges are taken from its windows after.
    int leads = 0, lastLead = 0;
    for (int v = 0; v < 256; ++v) {
        if (countByLead_[v] != 0) {
            ++leads;
            lastLead = v;
        }
    }
    const int32_t keyed = count - empties_;
    const bool split = keyed > kSplitAbove && leads > 1;
    uint32_t start[256], depth[256];
    uint32_t at = 0;
    for (int v = 0; v < 256; ++v) {
        start[v] = split ? at : 0;
        at += countByLead_[v];
        depth[v] = split ? sharedByLead_[v] : leads == 1 ? sharedByLead_[lastLead] : 0;
    }
    const int parts = split ? 256 : 1;
    const KeyTable keys(names_, spills_);
    for (int32_t slot = 0; slot < count; ++slot) {
        const KeyRef ref = keys[slot];
        if (ref.length == 0) continue;
        const uint8_t* key = ref.bytes;
        const int part = split ? key[0] : 0;
        const uint32_t to = start[part]++;
        work.entries[to] = static_cast<uint64_t>(slot);
        windowAt(ref, depth[part], &work.windows[to]);
    }
    bool tie = false;
    for (int part = 0, begin = 0; part < parts; ++part) {
        const auto m = static_cast<int32_t>(split ? countByLead_[part] : keyed);
        if (m > 16) {
            Window least, most;
            rangeOf(work.windows + begin, m, &least, &most);
            sortWindowed(keys, work.entries + begin, work.spare + begin, work.windows + begin, m,
                         depth[part], least, most, &tie);
        } else if (m > 1) {
            sortGroup(keys, work.entries + begin, work.spare + begin, work.windows + begin, m,
                      depth[part], &tie);
        }
        begin += m;
    }

    auto sameAt = [&](int32_t i) {
        return sameKey(keys[slotOf(work.entries[i - 1])], keys[slotOf(work.entries[i])]);
    };
    if (!tie && keyed == count) {
        for (int32_t i = 0; i < count; ++i) order[i] = slotOf(work.entries[i]);
    } else {
        // The comb sort decides where equal names end up and how far names travel
        // across empty ones; ranks stand in for the names, so each comparison is
        // one number against another.
        for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {-1, slot};
        int32_t rank = 0;
        for (int32_t i = 0; i < keyed; ++i) {
            if (i > 0 && !sameAt(i)) ++rank;
            ranked[slotOf(work.entries[i])].rank = rank;
        }
        combSort(ranked, count, [](const Ranked& a, const Ranked& b) {
            return b.rank >= 0 && a.rank > b.rank;  // an empty a (-1) is never greater
        });
        for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
    }
    defaultFirst(order, count, [&](int32_t slot) { return sameKey(keys[slot], defaultKey); });
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(sorted.appendUnfilled(), kept_.record(order[i]), kListNameLength);
    }
    out.swap(sorted);
    return Outcome::ordered;
}

bool orderHostDefinitionsPlainly(RecordBlock& names) {
    const int32_t count = names.count();
    auto* ranked = new (std::nothrow) Ranked[static_cast<size_t>(count)];
    auto* order = new (std::nothrow) int32_t[static_cast<size_t>(count)];
    const bool ok = ranked != nullptr && order != nullptr;
    if (ok) {
        auto nameAt = [&](int32_t slot) { return reinterpret_cast<const char*>(names.record(slot)); };
        for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {0, slot};
        combSort(ranked, count, [&](const Ranked& a, const Ranked& b) {
            const char* x = nameAt(a.slot);
            const char* y = nameAt(b.slot);
            return x[0] != '\0' && y[0] != '\0' && platform::compareNoCase(x, y) > 0;
        });
        for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
        defaultFirst(order, count, [&](int32_t slot) {
            return platform::compareNoCase(nameAt(slot), kDefaultName) == 0;
        });
        storeInOrder(names, order);
    }
    delete[] ranked;
    delete[] order;
    return ok;
}

}  // namespace tvbase
