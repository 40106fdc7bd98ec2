// A gathered host definition list as the gather stores it and the sorts read
// it: one record a name, holding its case-insensitive sort key where the key is
// short (keys compare with memcmp as the names compare), and the spill records
// for long keys and names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "queries/record_block.h"

namespace tvbase {

// The characters a name keeps in a list of two or more.
inline constexpr int kListNameLength = 24;

namespace ordering {

inline constexpr int kWireName = 128;
inline constexpr size_t kMaxNameLength = kWireName - 1;
inline constexpr const char* kDefaultName = "DEFAULT";
// The room a key has in its name's record; longer keys live in the store.
inline constexpr int kHomeBytes = 32;
inline constexpr int kKeyRoom = platform::kNoCaseSortKeyCapacity;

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

inline int compareKeys(const KeyRef& a, const KeyRef& b, uint32_t from) {
    const uint32_t common = std::min(a.length, b.length);
    if (from > common) from = common;
    if (const int c = std::memcmp(a.bytes + from, b.bytes + from, common - from); c != 0) return c;
    return (a.length > b.length) - (a.length < b.length);
}

inline bool sameKey(const KeyRef& a, const KeyRef& b) {
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

}  // namespace ordering
}  // namespace tvbase
