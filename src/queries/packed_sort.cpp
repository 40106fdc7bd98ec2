#include "queries/packed_sort.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "platform/cpu_features.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef TVBASE_CPU_X86_64
#include <immintrin.h>
#endif

namespace tvbase::ordering {

PackingPath quickestPackingPath() {
#ifdef TVBASE_CPU_X86_64
    if (platform::cpu::bitExtractIsQuick()) return PackingPath::bitExtract;
#endif
    return PackingPath::loop;
}

bool packingPathRuns(PackingPath path) {
    if (path == PackingPath::loop) return true;
#ifdef TVBASE_CPU_X86_64
    return platform::cpu::hasBitExtract();
#else
    return false;
#endif
}

namespace {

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

#ifdef TVBASE_CPU_X86_64
// pext gathers a plan's bits from each half of a window in one instruction.
TVBASE_TARGET(TVBASE_BIT_EXTRACT_FEATURES)
void packAllByExtract(uint64_t* entries, const Window* windows, int32_t n, const Plan& plan) {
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
void packAll(uint64_t* entries, const Window* windows, int32_t n, const Plan& plan,
             PackingPath path) {
#ifdef TVBASE_CPU_X86_64
    if (path == PackingPath::bitExtract) {
        packAllByExtract(entries, windows, n, plan);
        return;
    }
#else
    (void)path;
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

}  // namespace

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
               uint32_t depth, PackingPath path, bool* tie) {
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
    sortWindowed(keys, entries, spare, windows, n, depth, least, most, path, tie);
}

void sortWindowed(const KeyTable& keys, uint64_t* entries, uint64_t* spare, Window* windows,
                  int32_t n, uint32_t depth, const Window& least, const Window& most,
                  PackingPath path, bool* tie) {
    const Plan plan = planFor(least, most, depth);
    if (plan.items > 0) {
        packAll(entries, windows, n, plan, path);
        sortByNumber(entries, spare, n, plan.bits);
    } else {
        // Nothing to pack: the runs below must be the whole group, which holds
        // only because a group arrives with equal numbers (the slots alone, or
        // the number its run shared).
        assert(std::all_of(entries, entries + n, [&](uint64_t e) {
            return (e >> kSlotBits) == (entries[0] >> kSlotBits);
        }));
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
                sortGroup(keys, entries + run, spare + run, windows + run, end - run, plan.next,
                          path, tie);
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

}  // namespace tvbase::ordering
