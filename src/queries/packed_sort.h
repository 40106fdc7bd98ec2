// The packed radix sort of a host definition list's keys. Each entry is a
// number made of the key bytes the sort looks at, above the name's slot; a
// group of keys that agree up to some depth is sorted by the bytes after it,
// each run of equal numbers again by what follows, until the keys differ or
// end. Which keys are equal the sort finds out on the way.
#pragma once

#include <cstdint>
#include <cstring>

#include "queries/name_keys.h"

namespace tvbase::ordering {

// What the sort moves: a number made of the key bytes it sorts by at the moment,
// above the name's slot in the low 16 bits.
inline constexpr int kSlotBits = 16;
static_assert(kMaxListRecords <= (1 << kSlotBits), "every slot fits below the packed bytes");
inline constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
inline constexpr uint32_t kPackedBits = 64 - kSlotBits;

inline int32_t slotOf(uint64_t entry) {
    return static_cast<int32_t>(entry & kSlotMask);
}

// Bytes [at, at + 16) of a key, bytes past the key's end read as zero.
struct Window {
    uint8_t bytes[16];
};

inline void windowAt(const KeyRef& key, uint32_t at, Window* window) {
    if (at < key.length && key.length - at >= 16) {
        std::memcpy(window->bytes, key.bytes + at, 16);
        return;
    }
    std::memset(window->bytes, 0, 16);
    if (at < key.length) std::memcpy(window->bytes, key.bytes + at, key.length - at);
}

// How the bytes of a window are packed into its number: by bit extraction
// (pext), or by a loop over the bytes. Both give the same numbers.
enum class PackingPath { bitExtract, loop };

// The quicker path that this processor runs (platform/cpu_features.h).
PackingPath quickestPackingPath();
// Whether this processor can run the path at all: the tests force each one.
bool packingPathRuns(PackingPath path);

// The least and the greatest value of each byte over n windows.
void rangeOf(const Window* windows, int32_t n, Window* least, Window* most);

// Sorts the n entries of a group whose keys agree before depth, with spare as
// room for as many entries and windows for as many windows. Sets *tie when two
// keys are equal.
void sortGroup(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows, int32_t n,
               uint32_t depth, PackingPath path, bool* tie);

// The same for a group whose windows at depth are read already, with their
// byte ranges least and most.
void sortWindowed(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows,
                  int32_t n, uint32_t depth, const Window& least, const Window& most,
                  PackingPath path, bool* tie);

}  // namespace tvbase::ordering
