// Ordering a host definition list. The comb sort's order is what callers get,
// ties and empty names included, but the comb sort itself makes about 1.2
// million comparisons for 32767 names. Where no two non-empty names compare
// equal and no name is empty, every correct sort gives the one order the comb
// sort ends in, since the comb sort only stops after a pass of gap 1 that found
// nothing out of order. So each name is turned once into its sort key (keys
// compare with memcmp as the names compare), the keys are sorted by a radix sort
// over eight bytes at a time, and the comb sort runs only when a tie or an empty
// name is found, then over the keys' ranks instead of the names.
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

namespace tvbase {
namespace {

constexpr int kWireName = 128;
constexpr size_t kMaxNameLength = kWireName - 1;
constexpr const char* kDefaultName = "DEFAULT";
// The room a key has in its name's record; longer keys live in the store.
constexpr int kHomeBytes = 32;
constexpr int kKeyRoom = platform::kNoCaseSortKeyCapacity;

// One gathered name, in received order.
struct Gathered {
    uint8_t key[kHomeBytes];      // the sort key, when it has at most kHomeBytes
    char kept[kListNameLength];   // the name as a list keeps it, zero-filled behind
    uint16_t nameLength;          // 0: an empty name
    uint16_t keyLength;           // 0: no key (an empty name, or none could be made)
    int32_t spill;                // -1, or the spill record of this name
};
static_assert(sizeof(Gathered) == 64);

// Where a long key or a long name lives instead.
struct Spill {
    const uint8_t* key;  // null: the key is in its record
    const char* name;    // the whole name; null: kept holds it whole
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

// How many of the first limit bytes a and b share.
uint32_t sharedLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t same = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; same + 8 <= limit; same += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + same, 8);
            std::memcpy(&y, b + same, 8);
            if (x != y) return same + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (same < limit && a[same] == b[same]) ++same;
    return same;
}

// A key; an empty name has none (length 0).
struct KeyRef {
    const uint8_t* bytes;
    uint32_t length;
};

int compareKeys(const KeyRef& a, const KeyRef& b, uint32_t from) {
    const uint32_t common = std::min(a.length, b.length);
    if (from > common) from = common;
    if (const int c = std::memcmp(a.bytes + from, b.bytes + from, common - from); c != 0) return c;
    return (a.length > b.length) - (a.length < b.length);
}

bool sameKey(const KeyRef& a, const KeyRef& b) {
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// What the radix sort moves: the eight key bytes it sorts by at the moment, as
// one big-endian number, and the name's slot (whose key is keys[slot]).
struct SortEntry {
    uint64_t word;
    int32_t slot;
    uint32_t length;  // of the key
};

uint64_t wordAt(const KeyRef& key, uint32_t depth) {
    if (depth + 8 <= key.length) {
        uint64_t word;
        std::memcpy(&word, key.bytes + depth, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    }
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t at = depth + i;
        word = word << 8 | (at < key.length ? key.bytes[at] : 0u);
    }
    return word;
}

// Stable LSD radix sort of entries by word, a byte at a time; a byte that is the
// same in every entry costs no pass. The result ends in entries.
void sortByWord(SortEntry* entries, SortEntry* spare, int32_t n) {
    // Which bytes differ anywhere, first: counting a byte that never changes would
    // bump one counter entry after entry, each bump waiting for the one before.
    const uint64_t firstWord = entries[0].word;
    uint64_t differs = 0;
    for (int32_t i = 1; i < n; ++i) differs |= entries[i].word ^ firstWord;
    int shifts[8];
    int passes = 0;
    for (int b = 0; b < 8; ++b) {
        if ((differs >> (8 * b)) & 0xFF) shifts[passes++] = 8 * b;
    }
    if (passes == 0) return;
    // Two sets of counters, for even and odd entries, halve those waits on bytes
    // with few values.
    uint32_t counts[2][8][256] = {};
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint64_t even = entries[i].word, odd = entries[i + 1].word;
        for (int p = 0; p < passes; ++p) {
            ++counts[0][p][(even >> shifts[p]) & 0xFF];
            ++counts[1][p][(odd >> shifts[p]) & 0xFF];
        }
    }
    if (i < n) {
        for (int p = 0; p < passes; ++p) ++counts[0][p][(entries[i].word >> shifts[p]) & 0xFF];
    }
    SortEntry* from = entries;
    SortEntry* to = spare;
    for (int p = 0; p < passes; ++p) {
        uint32_t* count = counts[0][p];
        const uint32_t* more = counts[1][p];
        const int shift = shifts[p];
        uint32_t start = 0;
        for (int v = 0; v < 256; ++v) {
            const uint32_t c = count[v] + more[v];
            count[v] = start;
            start += c;
        }
        for (int32_t k = 0; k < n; ++k) to[count[(from[k].word >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
    }
    if (from != entries) std::memcpy(entries, from, static_cast<size_t>(n) * sizeof(SortEntry));
}

void sortKeys(const KeyRef* keys, SortEntry* entries, SortEntry* spare, int32_t n,
              uint32_t depth, bool* tie);

constexpr int32_t kSplitAbove = 256;

uint8_t byteAt(const KeyRef& key, uint32_t at) { return at < key.length ? key.bytes[at] : 0; }

// How many bytes from depth every key of entries shares with the first, within
// the shortest of each pair.
uint32_t sharedFrom(const KeyRef* keys, const SortEntry* entries, int32_t n, uint32_t depth) {
    const KeyRef& first = keys[entries[0].slot];
    uint32_t shared = first.length > depth ? first.length - depth : 0;
    for (int32_t i = 1; i < n && shared > 0; ++i) {
        const KeyRef& key = keys[entries[i].slot];
        const uint32_t limit = std::min(shared, key.length > depth ? key.length - depth : 0u);
        uint32_t same = 0;
        while (same + 8 <= limit &&
               std::memcmp(first.bytes + depth + same, key.bytes + depth + same, 8) == 0) {
            same += 8;
        }
        while (same < limit && first.bytes[depth + same] == key.bytes[depth + same]) ++same;
        shared = same;
    }
    return shared;
}

// A few keys that differ early (one "DEFAULT" among names that share a long
// start) would make every byte of the first word differ and cost the whole list
// eight passes. So a large list is first split by its byte at depth; each part
// then skips the bytes its own keys share. false when every key has the same
// byte there and nothing was done.
bool splitByByte(const KeyRef* keys, SortEntry* entries, SortEntry* spare, int32_t n,
                 uint32_t depth, bool* tie) {
    uint32_t count[256] = {};
    for (int32_t i = 0; i < n; ++i) ++count[byteAt(keys[entries[i].slot], depth)];
    if (count[byteAt(keys[entries[0].slot], depth)] == static_cast<uint32_t>(n)) return false;
    uint32_t start[256];
    uint32_t at = 0;
    for (int v = 0; v < 256; ++v) {
        start[v] = at;
        at += count[v];
    }
    for (int32_t i = 0; i < n; ++i) {
        spare[start[byteAt(keys[entries[i].slot], depth)]++] = entries[i];
    }
    std::memcpy(entries, spare, static_cast<size_t>(n) * sizeof(SortEntry));
    uint32_t begin = 0;
    for (int v = 0; v < 256; ++v) {
        const int32_t m = static_cast<int32_t>(count[v]);
        if (m > 1) {
            SortEntry* part = entries + begin;
            // The part's keys agree up to skip. The sort starts at the eight-byte
            // boundary before it, on the grid the words would have had without
            // the split: starting right at skip measured slower, its words
            // ending just short of the last byte that differs.
            const uint32_t skip = depth + 1 + sharedFrom(keys, part, m, depth + 1);
            const uint32_t next = std::max(depth + 1, skip / 8 * 8);
            sortKeys(keys, part, spare + begin, m, next, tie);
        }
        begin += count[v];
    }
    return true;
}

// Sorts entries whose keys agree before depth (bytes beyond a key's end read as
// zero): by the eight bytes from depth, then each run that still agrees by the
// next eight, until the keys differ or end. Sets *tie when two keys are equal,
// which the sort finds out without looking at the keys again.
void sortKeys(const KeyRef* keys, SortEntry* entries, SortEntry* spare, int32_t n,
              uint32_t depth, bool* tie) {
    if (n < 2) return;
    for (int32_t i = 0; i < n; ++i) entries[i].word = wordAt(keys[entries[i].slot], depth);
    if (n <= 16) {
        auto greater = [&](const SortEntry& a, const SortEntry& b) {
            if (a.word != b.word) return a.word > b.word;
            return compareKeys(keys[a.slot], keys[b.slot], depth + 8) > 0;
        };
        for (int32_t i = 1; i < n; ++i) {
            const SortEntry held = entries[i];
            int32_t j = i;
            for (; j > 0 && greater(entries[j - 1], held); --j) entries[j] = entries[j - 1];
            entries[j] = held;
        }
        for (int32_t i = 1; i < n && !*tie; ++i) {
            *tie = entries[i - 1].word == entries[i].word &&
                   compareKeys(keys[entries[i - 1].slot], keys[entries[i].slot], depth + 8) == 0;
        }
        return;
    }
    sortByWord(entries, spare, n);
    for (int32_t run = 0; run < n;) {
        int32_t end = run + 1;
        bool longer = entries[run].length > depth + 8;
        while (end < n && entries[end].word == entries[run].word) {
            longer = longer || entries[end].length > depth + 8;
            ++end;
        }
        if (end - run > 1) {
            if (longer) {
                sortKeys(keys, entries + run, spare + run, end - run, depth + 8, tie);
            } else {
                // Every key of the run ends here with the same bytes, zeros aside:
                // the shorter ones come first, those of one length are equal.
                std::sort(entries + run, entries + end, [](const SortEntry& a, const SortEntry& b) {
                    return a.length < b.length;
                });
                for (int32_t i = run + 1; i < end && !*tie; ++i) {
                    *tie = entries[i - 1].length == entries[i].length;
                }
            }
        }
        run = end;
    }
}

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

// The memory of one ordering, released together. spare serves the radix sort,
// then holds the ranks (8 bytes a name) and the final order (4 bytes a name).
struct Work {
    KeyRef* keys = nullptr;  // by slot
    SortEntry* entries = nullptr;
    void* spare = nullptr;
    ~Work() {
        delete[] keys;
        delete[] entries;
        std::free(spare);
    }
};

}  // namespace

HostDefinitionGather::ByteStore::~ByteStore() {
    for (int32_t i = 0; i < chunkCount_; ++i) std::free(chunks_[i]);
    std::free(chunks_);
}

uint8_t* HostDefinitionGather::ByteStore::room() {
    static_assert(kChunk >= kKeyRoom);
    if (chunkCount_ == 0 || used_ + kKeyRoom > kChunk) {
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

HostDefinitionGather::HostDefinitionGather() : names_(sizeof(Gathered)), spills_(sizeof(Spill)) {}

HostDefinitionGather::~HostDefinitionGather() = default;

bool HostDefinitionGather::reserve(int32_t total) {
    return names_.reserve(total);
}

int32_t HostDefinitionGather::count() const {
    return names_.count();
}

void HostDefinitionGather::take(const uint8_t* wire) {
    // Every field is written below; key bytes past the key's length are never read.
    auto* name = reinterpret_cast<Gathered*>(names_.appendUnfilled());
    const char* text = reinterpret_cast<const char*>(wire);
    const size_t length = strnlen(text, kMaxNameLength);
    name->nameLength = static_cast<uint16_t>(length);
    name->keyLength = 0;
    name->spill = -1;
    keepStart(wire, length, name->kept);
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
    const auto length32 = static_cast<uint32_t>(keyLength);
    if (firstKey_ == nullptr) {
        firstKey_ = key;
        shared_ = length32;
    } else {
        shared_ = sharedLength(firstKey_, key, std::min(shared_, length32));
    }
}

const char* HostDefinitionGather::wholeName(int32_t slot, char (&room)[128]) const {
    if (slot == 0) return first_;
    const auto* name = reinterpret_cast<const Gathered*>(names_.record(slot));
    if (name->spill >= 0) {
        const auto* spill = reinterpret_cast<const Spill*>(spills_.record(name->spill));
        if (spill->name != nullptr) return spill->name;
    }
    std::memcpy(room, name->kept, kListNameLength);
    room[name->nameLength] = '\0';
    return room;
}

bool HostDefinitionGather::keep(RecordBlock& out, size_t* peakBytes) {
    if (peakBytes != nullptr) *peakBytes = 0;
    if (noMemory_) return false;
    const size_t gathered = names_.peakBytes() + spills_.peakBytes() + store_.bytesHeld();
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
    if (kept && peakBytes != nullptr) *peakBytes = gathered + work + out.bytesHeld();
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
    Work work;
    work.keys = new (std::nothrow) KeyRef[n];
    work.entries = new (std::nothrow) SortEntry[n];
    work.spare = std::malloc(n * sizeof(SortEntry));
    RecordBlock sorted(kListNameLength);
    if (!work.keys || !work.entries || !work.spare || !sorted.reserve(count)) {
        return Outcome::noMemory;
    }
    static_assert(sizeof(SortEntry) >= sizeof(Ranked) + sizeof(int32_t));
    auto* ranked = static_cast<Ranked*>(work.spare);
    auto* order = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(work.spare) + n * sizeof(Ranked));
    *workBytes = n * (sizeof(KeyRef) + 2 * sizeof(SortEntry));

    uint8_t defaultBytes[kKeyRoom];
    const int defaultLength = platform::noCaseSortKey(kDefaultName, -1, defaultBytes, kKeyRoom);
    if (defaultLength <= 0) return Outcome::noKey;
    const KeyRef defaultKey{defaultBytes, static_cast<uint32_t>(defaultLength)};

    int32_t keyed = 0;
    for (int32_t slot = 0; slot < count; ++slot) {
        const auto* name = reinterpret_cast<const Gathered*>(names_.record(slot));
        if (name->keyLength == 0) {
            work.keys[slot] = {nullptr, 0};
            continue;
        }
        const uint8_t* key = name->key;
        if (name->spill >= 0) {
            const auto* spill = reinterpret_cast<const Spill*>(spills_.record(name->spill));
            if (spill->key != nullptr) key = spill->key;
        }
        work.keys[slot] = {key, name->keyLength};
        work.entries[keyed++] = {0, slot, name->keyLength};
    }

    bool tie = false;
    auto* sortSpare = static_cast<SortEntry*>(work.spare);
    if (keyed > 1 && (keyed <= kSplitAbove ||
                      !splitByByte(work.keys, work.entries, sortSpare, keyed, shared_, &tie))) {
        sortKeys(work.keys, work.entries, sortSpare, keyed, shared_, &tie);
    }

    auto sameAt = [&](int32_t i) {
        return sameKey(work.keys[work.entries[i - 1].slot], work.keys[work.entries[i].slot]);
    };
    if (!tie && keyed == count) {
        for (int32_t i = 0; i < count; ++i) order[i] = work.entries[i].slot;
    } else {
        // The comb sort decides where equal names end up and how far names travel
        // across empty ones; ranks stand in for the names, so each comparison is
        // one number against another.
        for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {-1, slot};
        int32_t rank = 0;
        for (int32_t i = 0; i < keyed; ++i) {
            if (i > 0 && !sameAt(i)) ++rank;
            ranked[work.entries[i].slot].rank = rank;
        }
        combSort(ranked, count, [](const Ranked& a, const Ranked& b) {
            return b.rank >= 0 && a.rank > b.rank;  // an empty a (-1) is never greater
        });
        for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
    }
    defaultFirst(order, count, [&](int32_t slot) { return sameKey(work.keys[slot], defaultKey); });
    for (int32_t i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const Gathered*>(names_.record(order[i]));
        std::memcpy(sorted.appendUnfilled(), name->kept, kListNameLength);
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
