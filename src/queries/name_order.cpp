// Ordering a host definition list. The comb sort's order is what callers get,
// ties and empty names included, but the comb sort itself makes about 1.2
// million comparisons for 32767 names. Where no two non-empty names compare
// equal and no name is empty, every correct sort gives the one order the comb
// sort ends in, since the comb sort only stops after a pass of gap 1 that found
// nothing out of order. So each name is turned once into its sort key (keys
// compare with memcmp as the names compare), the keys are sorted by a radix sort
// over eight bytes at a time, and the comb sort runs only when a tie or an empty
// name is found, then over the keys' ranks instead of the names.
#include "queries/name_order.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace tvbase {
namespace {

constexpr int kNameSlot = 128;
// In a list of two or more a name keeps at most this many characters.
constexpr int kListNameLength = 24;
constexpr const char* kDefaultName = "DEFAULT";
// The room a name's sort key has beside the others; longer keys live elsewhere.
constexpr int kHomeBytes = 32;

const char* nameAt(const RecordBlock& names, int32_t position) {
    return reinterpret_cast<const char*>(names.record(position));
}

// A key in the key store; an empty name has none (length 0).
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

// Keys one after the other in chunks that a key never crosses, so that the keys
// of a whole list take a few large allocations.
class KeyStore {
  public:
    ~KeyStore() {
        for (int32_t i = 0; i < chunkCount_; ++i) std::free(chunks_[i]);
        std::free(chunks_);
    }
    // Room for a key of up to kRoom bytes, or null when memory cannot be had;
    // commit() then keeps the length the key took.
    static constexpr size_t kRoom = platform::kNoCaseSortKeyCapacity;
    uint8_t* room() {
        if (chunkCount_ == 0 || used_ + kRoom > kChunk) {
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
    void commit(size_t length) { used_ += length; }
    size_t bytesHeld() const {
        return static_cast<size_t>(chunkCount_) * kChunk +
               static_cast<size_t>(tableSize_) * sizeof(uint8_t*);
    }

  private:
    static constexpr size_t kChunk = 64 * 1024;
    static_assert(kChunk >= kRoom);
    uint8_t** chunks_ = nullptr;
    int32_t chunkCount_ = 0;
    int32_t tableSize_ = 0;
    size_t used_ = 0;
};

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
    std::memset(slot + length, 0, kNameSlot - length);
}

// Moves the names into order in place, one cycle of the permutation at a time:
// position p is to hold the name now at slot order[p]. Only what a name keeps
// in a list travels. order is used up.
void storeInOrder(RecordBlock& names, int32_t* order) {
    uint8_t held[kNameSlot] = {};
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
    uint8_t* homes = nullptr;  // kHomeBytes a name: the keys that fit
    ~Work() {
        delete[] keys;
        delete[] entries;
        std::free(spare);
        std::free(homes);
    }
};

enum class Outcome { ordered, noMemory, noKey };

Outcome orderByKeys(RecordBlock& names, size_t* workBytes) {
    const int32_t count = names.count();
    const size_t n = static_cast<size_t>(count);
    Work work;
    work.keys = new (std::nothrow) KeyRef[n];
    work.entries = new (std::nothrow) SortEntry[n];
    work.spare = std::malloc(n * sizeof(SortEntry));
    work.homes = static_cast<uint8_t*>(std::malloc(n * kHomeBytes));
    if (!work.keys || !work.entries || !work.spare || !work.homes) return Outcome::noMemory;
    static_assert(sizeof(SortEntry) >= sizeof(Ranked) + sizeof(int32_t));
    auto* ranked = static_cast<Ranked*>(work.spare);
    auto* order = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(work.spare) + n * sizeof(Ranked));
    size_t bytes = n * (sizeof(KeyRef) + 2 * sizeof(SortEntry) + kHomeBytes);

    KeyStore store;
    uint8_t* room = store.room();
    if (room == nullptr) return Outcome::noMemory;
    const int defaultLength = platform::noCaseSortKey(kDefaultName, room, KeyStore::kRoom);
    if (defaultLength <= 0) return Outcome::noKey;
    store.commit(static_cast<size_t>(defaultLength));
    const KeyRef defaultKey{room, static_cast<uint32_t>(defaultLength)};

    // A key of up to kHomeBytes lives in the name's place in a small array of its
    // own, so that the sort reads 32 bytes a name instead of the names' 128. A
    // longer one goes behind the name's terminator when it fits there (those bytes
    // are cleared when the names are put in order), else to the store. Each key is
    // made once, while its name is in cache, and the bytes every key shares are
    // counted on the way.
    uint8_t made[KeyStore::kRoom] = {};
    uint32_t shared = 0;
    const KeyRef* first = nullptr;
    int32_t keyed = 0;
    for (int32_t slot = 0; slot < count; ++slot) {
        uint8_t* record = names.record(slot);
        const char* name = reinterpret_cast<const char*>(record);
        if (name[0] == '\0') {
            work.keys[slot] = {nullptr, 0};
            continue;
        }
        uint8_t* home = work.homes + static_cast<size_t>(slot) * kHomeBytes;
        int length = platform::noCaseSortKey(name, made, KeyStore::kRoom);
        if (length <= 0) return Outcome::noKey;
        const uint8_t* key = home;
        if (length <= kHomeBytes) {
            // The whole room, whatever the key's length: a copy of known size.
            std::memcpy(home, made, kHomeBytes);
        } else {
            const size_t nameLength = strnlen(name, kNameSlot - 1);
            if (static_cast<size_t>(length) <= kNameSlot - 1 - nameLength) {
                uint8_t* tail = record + nameLength + 1;
                std::memcpy(tail, made, static_cast<size_t>(length));
                key = tail;
            } else {
                room = store.room();
                if (room == nullptr) return Outcome::noMemory;
                std::memcpy(room, made, static_cast<size_t>(length));
                store.commit(static_cast<size_t>(length));
                key = room;
            }
        }
        const KeyRef& ref = work.keys[slot] = {key, static_cast<uint32_t>(length)};
        work.entries[keyed++] = {0, slot, static_cast<uint32_t>(length)};
        if (first == nullptr) {
            first = &ref;
            shared = ref.length;
        } else {
            uint32_t same = 0;
            const uint32_t limit = std::min(shared, ref.length);
            while (same < limit && first->bytes[same] == ref.bytes[same]) ++same;
            shared = same;
        }
    }

    bool tie = false;
    auto* sortSpare = static_cast<SortEntry*>(work.spare);
    if (keyed <= kSplitAbove ||
        !splitByByte(work.keys, work.entries, sortSpare, keyed, shared, &tie)) {
        sortKeys(work.keys, work.entries, sortSpare, keyed, shared, &tie);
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
    bytes += store.bytesHeld();
    storeInOrder(names, order);
    if (workBytes != nullptr) *workBytes = bytes;
    return Outcome::ordered;
}

}  // namespace

bool orderHostDefinitionsPlainly(RecordBlock& names) {
    const int32_t count = names.count();
    auto* ranked = new (std::nothrow) Ranked[static_cast<size_t>(count)];
    auto* order = new (std::nothrow) int32_t[static_cast<size_t>(count)];
    const bool ok = ranked != nullptr && order != nullptr;
    if (ok) {
        for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {0, slot};
        combSort(ranked, count, [&](const Ranked& a, const Ranked& b) {
            const char* x = nameAt(names, a.slot);
            const char* y = nameAt(names, b.slot);
            return x[0] != '\0' && y[0] != '\0' && platform::compareNoCase(x, y) > 0;
        });
        for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
        defaultFirst(order, count, [&](int32_t slot) {
            return platform::compareNoCase(nameAt(names, slot), kDefaultName) == 0;
        });
        storeInOrder(names, order);
    }
    delete[] ranked;
    delete[] order;
    return ok;
}

bool orderHostDefinitions(RecordBlock& names, size_t* workBytes) {
    if (workBytes != nullptr) *workBytes = 0;
    switch (orderByKeys(names, workBytes)) {
        case Outcome::ordered: return true;
        case Outcome::noMemory: return false;
        case Outcome::noKey: break;
    }
    // A name without a key (Windows could not make one): compare the names.
    return orderHostDefinitionsPlainly(names);
}

}  // namespace tvbase
