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
//
// This file gathers and stores; the stored layout and the keys are in
// name_keys.h, the radix sort in packed_sort.h, the comb sort and the plain
// order it makes in comb_order.h.
#include "queries/name_order.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "queries/comb_order.h"
#include "queries/list_measures.h"
#include "queries/name_keys.h"
#include "queries/packed_sort.h"

namespace tvbase {

using namespace ordering;

namespace {

// The first length bytes of the 24 a record holds, zero-filled behind: three
// words and a mask, since the wire record always has 128 bytes to read.
void copyListedPrefix(const uint8_t* wire, size_t length, char* prefix) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t words[3];
        std::memcpy(words, wire, sizeof words);
        for (size_t w = 0; w < 3; ++w) {
            const size_t left = length > 8 * w ? length - 8 * w : 0;
            if (left < 8) words[w] &= (uint64_t{1} << (8 * left)) - 1;
        }
        std::memcpy(prefix, words, sizeof words);
    } else {
        const size_t n = std::min<size_t>(length, kListNameLength);
        std::memcpy(prefix, wire, n);
        std::memset(prefix + n, 0, kListNameLength - n);
    }
}
static_assert(kListNameLength == 24, "copyListedPrefix copies three words");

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

// A few keys that differ early (one "DEFAULT" among names that share a long
// start) would spend the number's bits on bytes where only they differ. So a
// large list is split by the first byte of its keys, and each part starts from
// the bytes its own keys share (counted as the names came in).
constexpr int32_t kSplitAbove = 256;

// The order where names tie or are empty: the comb sort decides where equal
// names end up and how far names travel across empty ones; ranks stand in for
// the names, so each comparison is one number against another. entries hold the
// keyed slots in key order.
void orderByRanks(const KeyTable& keys, const uint64_t* entries, int32_t keyed, int32_t count,
                  Ranked* ranked, int32_t* order) {
    auto sameAt = [&](int32_t i) {
        return sameKey(keys[slotOf(entries[i - 1])], keys[slotOf(entries[i])]);
    };
    for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {-1, slot};
    int32_t rank = 0;
    for (int32_t i = 0; i < keyed; ++i) {
        if (i > 0 && !sameAt(i)) ++rank;
        ranked[slotOf(entries[i])].rank = rank;
    }
    combSort(ranked, count, [](const Ranked& a, const Ranked& b) {
        return b.rank >= 0 && a.rank > b.rank;  // an empty a (-1) is never greater
    });
    for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
}

// The memory of one ordering, in one piece: entries and spare for the sort,
// windows for it too and then for the ranks (8 bytes a name) and the final order
// (4 bytes a name). A large piece is a list region, as the record blocks'
// chunks are, so that its cost does not depend on the heap.
class OrderingMemory {
  public:
    explicit OrderingMemory(size_t n) : bytes_(n * (2 * sizeof(uint64_t) + sizeof(Window))) {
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
    ~OrderingMemory() {
        if (region_.base != nullptr) {
            giveBackListRegion(region_);
        } else {
            std::free(base_);
        }
    }
    OrderingMemory(const OrderingMemory&) = delete;
    OrderingMemory& operator=(const OrderingMemory&) = delete;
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
    : names_(sizeof(Gathered)), prefixes_(kListNameLength), spills_(sizeof(Spill)) {}

HostDefinitionGather::~HostDefinitionGather() = default;

bool HostDefinitionGather::reserve(int32_t total) {
    return names_.reserve(total) && prefixes_.reserve(total);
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
    copyListedPrefix(wire, length, reinterpret_cast<char*>(prefixes_.appendUnfilled()));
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

const char* HostDefinitionGather::wholeName(int32_t slot, char (&room)[kWireName]) const {
    if (slot == 0) return first_;
    const auto* name = reinterpret_cast<const Gathered*>(names_.record(slot));
    if (name->spill >= 0) {
        const auto* spill = reinterpret_cast<const Spill*>(spills_.record(name->spill));
        if (spill->name != nullptr) return spill->name;
    }
    std::memcpy(room, prefixes_.record(slot), kListNameLength);
    room[name->nameLength] = '\0';
    return room;
}

bool HostDefinitionGather::store(RecordBlock& out) {
    if (noMemory_) return false;
    countIn(pendingKey_, pendingLength_);
    pendingKey_ = nullptr;
    const size_t gathered =
        names_.peakBytes() + prefixes_.peakBytes() + spills_.peakBytes() + store_.bytesHeld();
    size_t work = 0;
    bool stored = false;
    if (count() == 0) {
        RecordBlock none(kWireName);
        out.swap(none);
        stored = true;
    } else if (count() == 1) {
        stored = storeSingle(out);
    } else {
        switch (noKey_ ? Outcome::noKey : storeOrdered(out, &work)) {
            case Outcome::ordered:
                stored = true;
                break;
            case Outcome::noMemory:
                stored = false;
                break;
            // Where keys never fail the whole names were not stored; should one fail
            // all the same, the list is refused rather than ordered by cut names.
            case Outcome::noKey:
                stored = !platform::kNoCaseSortKeyNeverFails && storeAsReceived(out);
                break;
        }
    }
    if (stored) measures::noteGatherPeak(gathered + work + out.bytesHeld());
    return stored;
}

bool HostDefinitionGather::storeSingle(RecordBlock& out) {
    RecordBlock one(kWireName);
    if (!one.reserve(1)) return false;
    char room[kWireName];
    const char* name = wholeName(0, room);
    std::memcpy(one.append(), name, strnlen(name, kMaxNameLength));
    out.swap(one);
    return true;
}

// A name without a key (Windows could not make one): the whole names, compared.
bool HostDefinitionGather::storeAsReceived(RecordBlock& out) {
    RecordBlock whole(kWireName);
    if (!whole.reserve(count())) return false;
    for (int32_t slot = 0; slot < count(); ++slot) {
        char room[kWireName];
        const char* name = wholeName(slot, room);
        std::memcpy(whole.append(), name, strnlen(name, kMaxNameLength));
    }
    if (!orderHostDefinitionsPlainly(whole)) return false;
    out.swap(whole);
    return true;
}

// Puts the keyed slots into entries in key order, each part (the keys of one
// first byte, in a large list) sorted on its own from the bytes its keys share.
// true when two keys are equal.
bool HostDefinitionGather::sortKeyed(const KeyTable& keys, uint64_t* entries, uint64_t* spare,
                                     Window* windows) const {
    const int32_t count = names_.count();
    const int32_t keyed = count - empties_;
    // One pass puts each key in its part and reads its first window; each part's
    // byte ranges are taken from its windows after.
    int leads = 0, lastLead = 0;
    for (int v = 0; v < 256; ++v) {
        if (countByLead_[v] != 0) {
            ++leads;
            lastLead = v;
        }
    }
    const bool split = keyed > kSplitAbove && leads > 1;
    uint32_t start[256], depth[256];
    uint32_t at = 0;
    for (int v = 0; v < 256; ++v) {
        start[v] = split ? at : 0;
        at += countByLead_[v];
        depth[v] = split ? sharedByLead_[v] : leads == 1 ? sharedByLead_[lastLead] : 0;
    }
    const int parts = split ? 256 : 1;
    for (int32_t slot = 0; slot < count; ++slot) {
        const KeyRef ref = keys[slot];
        if (ref.length == 0) continue;
        const uint8_t* key = ref.bytes;
        const int part = split ? key[0] : 0;
        const uint32_t to = start[part]++;
        entries[to] = static_cast<uint64_t>(slot);
        windowAt(ref, depth[part], &windows[to]);
    }
    bool tie = false;
    for (int part = 0, begin = 0; part < parts; ++part) {
        const auto m = static_cast<int32_t>(split ? countByLead_[part] : keyed);
        if (m > 16) {
            Window least, most;
            rangeOf(windows + begin, m, &least, &most);
            sortWindowed(keys, entries + begin, spare + begin, windows + begin, m,
                         depth[part], least, most, packingPath_, &tie);
        } else if (m > 1) {
            sortGroup(keys, entries + begin, spare + begin, windows + begin, m,
                      depth[part], packingPath_, &tie);
        }
        begin += m;
    }
    return tie;
}

HostDefinitionGather::Outcome HostDefinitionGather::storeOrdered(RecordBlock& out,
                                                                 size_t* workBytes) {
    const int32_t count = names_.count();
    const size_t n = static_cast<size_t>(count);
    OrderingMemory work(n);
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

    const KeyTable keys(names_, spills_);
    const int32_t keyed = count - empties_;
    const bool tie = sortKeyed(keys, work.entries, work.spare, work.windows);
    if (!tie && keyed == count) {
        for (int32_t i = 0; i < count; ++i) order[i] = slotOf(work.entries[i]);
    } else {
        orderByRanks(keys, work.entries, keyed, count, ranked, order);
    }
    defaultFirst(order, count, [&](int32_t slot) { return sameKey(keys[slot], defaultKey); });
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(sorted.appendUnfilled(), prefixes_.record(order[i]), kListNameLength);
    }
    out.swap(sorted);
    return Outcome::ordered;
}

}  // namespace tvbase
