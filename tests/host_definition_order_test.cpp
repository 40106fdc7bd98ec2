// The order of a host definition list equals that of the plain comb sort over
// the names themselves, for names built to defeat any shortcut: shared prefixes
// longer than sixteen characters, hyphens and apostrophes, case variants and
// exact repeats (ties), empty names, bytes above 0x7E, "DEFAULT" in several
// cases, and names that differ only past their 24th character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include "platform/platform.h"
#include "process_state.h"
#include "queries/name_order.h"
#include "queries/record_block.h"
#include "support/japanese_names.h"
#include "support/local_settings.h"
#include "support/socket_hooks.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;

// The list's rules written the plain way: comb sort over the names (empty names
// never out of order), the first "DEFAULT" to the front, then each cut to 24.
std::vector<std::string> expectedOrder(std::vector<std::string> names) {
    const int count = static_cast<int>(names.size());
    int gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int i = 0; i + gap < count; ++i) {
            const std::string& a = names[i];
            const std::string& b = names[i + gap];
            if (!a.empty() && !b.empty() && platform::compareNoCase(a.c_str(), b.c_str()) > 0) {
                std::swap(names[i], names[i + gap]);
                swapped = true;
            }
        }
    }
    if (platform::compareNoCase(names[0].c_str(), "DEFAULT") != 0) {
        for (int k = 1; k < count; ++k) {
            if (platform::compareNoCase(names[k].c_str(), "DEFAULT") == 0) {
                const std::string moved = names[k];
                names.erase(names.begin() + k);
                names.insert(names.begin(), moved);
                break;
            }
        }
    }
    for (std::string& name : names) name = name.substr(0, 24);
    return names;
}

TEST(HostDefinitionOrder, EqualsThePlainCombSort) {
    std::mt19937 random(2026);
    const char* stems[] = {"node-", "Node_", "batch-east-01-",          "BATCH-EAST-01-",
                           "a'b",   "ab-",   "ReallyLongCommonPrefix-", "reallylongcommonprefix",
                           "",      "x"};
    const char alphabet[] = "aAbB09-'_.z";
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> names(200 + round * 37);
        for (std::string& name : names) {
            name = stems[random() % 10];
            const int extra = static_cast<int>(random() % 12);
            for (int i = 0; i < extra; ++i) name += alphabet[random() % (sizeof alphabet - 1)];
        }
        names[random() % names.size()] = "default";
        resetProcessState();
        test::ScriptedSocket socket;
        for (size_t at = 0; at < names.size(); at += 32) {
            const size_t n = std::min<size_t>(32, names.size() - at);
            Bytes body(n * 128, 0);
            for (size_t i = 0; i < n; ++i) {
                std::copy(names[at + i].begin(), names[at + i].end(), body.begin() + 128 * i);
            }
            socket.feed(test::response(test::Layout::extended, body, at + n < names.size()));
        }
        int32_t code = 0;
        int16_t count = 0;
        ASSERT_EQ(tvbase_GetVBHostDefCount(3, "u", 206, &code, &count), 1) << code;
        ASSERT_EQ(count, static_cast<int16_t>(names.size()));
        std::vector<HostDefinitionName> slots(names.size());
        int16_t delivered = 0;
        tvbase_GetVBHostDefData(slots.data(), count, 0, &delivered);
        ASSERT_EQ(delivered, count);
        const std::vector<std::string> expected = expectedOrder(names);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(std::string(slots[i].name), expected[i]) << "round " << round << " at " << i;
        }
    }
    resetProcessState();
}

// Random names over a small alphabet, so that equal, case-equal and
// hyphen-equal names turn up often, with the rarer shapes mixed in.
std::string randomName(std::mt19937& random, const std::vector<std::string>& earlier) {
    const char alphabet[] = "aAbBzZ09-'_. \xC9\xE9\xC6\x8C\x9C\xDF\xAD\x01\x96";
    switch (random() % 16) {
        case 0:
            return "";
        case 1: {
            const char* defaults[] = {"DEFAULT",      "default",      "Default",
                                      "DE-FAULT",     "DEFAULT'",     "DEFAULT\xAD",
                                      "DE\x01" "FAULT", "D\xC9" "FAULT"};
            return defaults[random() % 8];
        }
        case 2:
            if (!earlier.empty()) {  // a repeat, sometimes in another case
                std::string name = earlier[random() % earlier.size()];
                if (random() % 2) {
                    for (char& c : name) {
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    }
                }
                return name;
            }
            return "x";
        case 3: {  // bytes above 0x7E and below 0x20
            std::string name = "h";
            const int extra = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < extra; ++i) name += static_cast<char>(1 + random() % 255);
            return name;
        }
        case 4:
            return std::string(100 + random() % 28, 'q') + static_cast<char>('a' + random() % 3);
        default: {
            std::string name = random() % 2 ? "production-batch-EAST-" : "PRODUCTION-BATCH-west-";
            if (random() % 3 == 0) name.clear();
            const int extra = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < extra; ++i) name += alphabet[random() % (sizeof alphabet - 1)];
            return name.substr(0, 127);
        }
    }
}

// What the gather keeps, widened to the caller's slots as the Data call hands it
// out; none when it keeps nothing.
std::vector<HostDefinitionName> keptSlots(HostDefinitionGather& gather) {
    RecordBlock kept(sizeof(HostDefinitionName));
    EXPECT_TRUE(gather.store(kept));
    std::vector<HostDefinitionName> slots(static_cast<size_t>(kept.count()));
    kept.copyOut(0, kept.count(), slots.data(), sizeof(HostDefinitionName));
    return slots;
}

// The list as a Count keeps it, from the names as responses bring them, each in
// a 128-byte record with garbage behind its terminator; read back as the Data
// call hands it out.
// The packing path is this processor's quicker one unless a test names one.
std::vector<std::string> keptList(const std::vector<std::string>& names,
                                  const ordering::PackingPath* path = nullptr) {
    HostDefinitionGather gather;
    if (path != nullptr) gather.usePackingPath(*path);
    EXPECT_TRUE(gather.reserve(static_cast<int32_t>(names.size())));
    for (const std::string& name : names) {
        uint8_t wire[sizeof(HostDefinitionName)];
        std::memset(wire, 0x5A, sizeof wire);
        std::copy(name.begin(), name.end(), wire);
        if (name.size() < sizeof wire) wire[name.size()] = 0;
        gather.take(wire, 1);
    }
    std::vector<std::string> got;
    for (const HostDefinitionName& slot : keptSlots(gather)) {
        got.emplace_back(slot.name, strnlen(slot.name, sizeof slot.name));
        // Nothing of a longer name, nor of the record's garbage, may stay behind
        // what is kept.
        for (size_t b = got.back().size(); b < sizeof slot.name; ++b) {
            EXPECT_EQ(slot.name[b], 0) << "slot " << got.size() - 1 << " byte " << b;
        }
    }
    return got;
}

// The same names through the plain comb sort over whole 128-byte names.
std::vector<std::string> plainList(const std::vector<std::string>& names) {
    RecordBlock block(sizeof(HostDefinitionName));
    EXPECT_TRUE(block.reserve(static_cast<int32_t>(names.size())));
    for (const std::string& name : names) {
        std::copy(name.begin(), name.end(), reinterpret_cast<char*>(block.append()));
    }
    EXPECT_TRUE(orderHostDefinitionsPlainly(block));
    std::vector<std::string> got;
    for (int32_t i = 0; i < block.count(); ++i) {
        got.emplace_back(reinterpret_cast<const char*>(block.record(i)));
        for (size_t b = got.back().size(); b < sizeof(HostDefinitionName); ++b) {
            EXPECT_EQ(block.record(i)[b], 0) << "slot " << i << " byte " << b;
        }
    }
    return got;
}

// A record is a name up to its terminator; one that fills all 128 bytes is cut
// to 127 characters, kept whole alone and cut to 24 in a list.
TEST(HostDefinitionOrder, RecordsWithAndWithoutATerminator) {
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> records;
        std::vector<std::string> kept;
    } cases[] = {
        {"terminated, garbage behind", {[] {
             std::vector<uint8_t> r(128, 0x77);
             std::memcpy(r.data(), "BATCH01", 8);
             return r;
         }()},
         {"BATCH01"}},
        {"fills all 128 bytes, alone", {std::vector<uint8_t>(128, 'n')}, {std::string(127, 'n')}},
        {"fills all 128 bytes, in a list",
         {std::vector<uint8_t>(128, 'n'), std::vector<uint8_t>(128, 'm')},
         {std::string(24, 'm'), std::string(24, 'n')}},
        {"empty", {std::vector<uint8_t>(128, 0)}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostDefinitionGather gather;
        ASSERT_TRUE(gather.reserve(static_cast<int32_t>(c.records.size())));
        for (const auto& record : c.records) gather.take(record.data(), 1);
        std::vector<std::string> got;
        for (const HostDefinitionName& slot : keptSlots(gather)) {
            EXPECT_EQ(slot.name[127], 0);
            got.emplace_back(slot.name);
        }
        EXPECT_EQ(got, c.kept);
    }
}

TEST(HostDefinitionOrder, RandomListsEqualThePlainCombSort) {
    // Fixed seeds, so that a failure can be repeated; sizes around the gaps the
    // comb sort treats specially (9, 10, 11) and a few hundred names.
    for (const uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u, 233u}) {
        std::mt19937 random(seed);
        for (int round = 0; round < 12; ++round) {
            const size_t size = round < 6 ? 2 + random() % 14 : 20 + random() % 400;
            // Some lists hold no empty name and no tie (the fast path), others do.
            const bool plain = round % 3 == 0;
            std::vector<std::string> names;
            while (names.size() < size) {
                std::string name = randomName(random, names);
                if (plain) {
                    bool clash = name.empty();
                    for (const std::string& other : names) {
                        clash = clash || platform::compareNoCase(name.c_str(), other.c_str()) == 0;
                    }
                    if (clash) continue;
                }
                names.push_back(name);
            }
            ASSERT_EQ(keptList(names), expectedOrder(names)) << "seed " << seed << " round " << round;
        }
    }
}

// The list in code page 932 (on Windows lstrcmpiA in a Japanese locale, the
// oracle): lists around the comb sort's special gaps, past 16 names and past
// 256, each packing path.
TEST(HostDefinitionOrder, RandomListsOfJapaneseNamesEqualThePlainCombSortIn932) {
    if (!test::compareFollows(932)) GTEST_SKIP() << "the compare does not follow code page 932";
    using ordering::PackingPath;
    for (const uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u}) {
        std::mt19937 random(seed);
        for (const size_t size : {2u, 9u, 11u, 17u, 100u, 257u, 700u}) {
            std::vector<std::string> names;
            while (names.size() < size) names.push_back(test::randomJapaneseName(random, names));
            const std::vector<std::string> expected = expectedOrder(names);
            for (const PackingPath path : {PackingPath::bitExtract, PackingPath::loop}) {
                if (!ordering::packingPathRuns(path)) continue;
                ASSERT_EQ(keptList(names, &path), expected) << "seed " << seed << " size " << size;
            }
        }
    }
}

// More than sixteen names that compare equal stay together through every pass of
// the radix sort, where no pair of them is compared on its own: the tie must be
// seen there too, or the names would come back in the sort's order instead of
// the comb sort's.
TEST(HostDefinitionOrder, LongRunsOfEqualNamesKeepTheCombSortOrder) {
    std::mt19937 random(404);
    // Each case: a stem, how many case variants of it, how many other names.
    const struct {
        std::string stem;
        int variants, others;
    } cases[] = {
        {"ab", 20, 0},
        {"Host", 40, 30},
        {"production-batch-east-0", 17, 5},
        {"x-y'z", 33, 12},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (int v = 0; v < c.variants; ++v) {
            std::string name = c.stem;
            for (char& ch : name) {
                if (random() % 2 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
                else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            }
            names.push_back(name);
        }
        for (int o = 0; o < c.others; ++o) names.push_back("other-" + std::to_string(o));
        std::shuffle(names.begin(), names.end(), random);
        EXPECT_EQ(keptList(names), expectedOrder(names)) << c.stem;
    }
}

// Lists of more than 256 names go through the radix passes; when the keys
// differ in a single bit, one pass of a one-bit digit must still be made.
TEST(HostDefinitionOrder, ManyRepeatsOfTwoNamesOneBitApart) {
    std::mt19937 random(512);
    for (const size_t size : {257u, 300u, 1000u}) {
        std::vector<std::string> names;
        for (size_t i = 0; i < size; ++i) names.push_back(random() % 2 ? "host-a" : "HOST-B");
        EXPECT_EQ(keptList(names), expectedOrder(names)) << size << " names";
    }
}

TEST(HostDefinitionOrder, TheCompareByCompareFallbackGivesTheSameOrder) {
    std::mt19937 random(77);
    for (int round = 0; round < 10; ++round) {
        std::vector<std::string> names;
        const size_t size = 2 + random() % 60;
        while (names.size() < size) names.push_back(randomName(random, names));
        ASSERT_EQ(plainList(names), expectedOrder(names)) << "round " << round;
    }
}

TEST(HostDefinitionOrder, DefaultEmptyNamesAndTiesInSmallLists) {
    const struct {
        std::vector<std::string> received, delivered;
    } cases[] = {
        {{"b", "A", "DEFAULT", "c"}, {"DEFAULT", "A", "b", "c"}},
        {{"x", "default"}, {"default", "x"}},
        {{"b", "", "a"}, {"a", "", "b"}},
        {{"e", "d", "a", "", "e", "c"}, {"a", "c", "e", "", "d", "e"}},
        // The gap-3 pass carries "DEFAULT" behind "Default", which then comes first.
        {{"DEFAULT", "b", "Default", "a"}, {"Default", "a", "b", "DEFAULT"}},
        // Equal names keep the order the passes leave them in; the hyphen and the
        // apostrophe count after the letters.
        {{"b-a", "ba", "b'a", "BA"}, {"BA", "ba", "b'a", "b-a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keptList(c.received), c.delivered);
        EXPECT_EQ(expectedOrder(c.received), c.delivered);  // the oracle agrees
    }
}

// How many ways of packing this processor runs: the byte loop everywhere, and
// bit extraction on an x86-64 with BMI2 (cpuid leaf 7, EBX bit 8). Asked of the
// processor here, not of the library, so that a library that wrongly says a path
// cannot run is caught instead of leaving that path untested.
int packingPathsOfThisProcessor() {
#if defined(__x86_64__) && defined(__GNUC__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8)) != 0) return 2;
#endif
    return 1;
}

// Both ways of packing the sort's numbers, forced one after the other on this
// machine, give the oracle's order: lists past 16 names (packed) and past 256
// (split by first byte), with and without ties and empty names.
TEST(HostDefinitionOrder, EachPackingPathGivesTheSameOrder) {
    using ordering::PackingPath;
    int paths = 0;
    for (const PackingPath path : {PackingPath::bitExtract, PackingPath::loop}) {
        if (!ordering::packingPathRuns(path)) continue;  // no pext on this processor
        ++paths;
        SCOPED_TRACE(path == PackingPath::bitExtract ? "bit extraction" : "byte loop");
        for (const uint32_t seed : {7u, 11u, 19u}) {
            std::mt19937 random(seed);
            for (const size_t size : {17u, 40u, 257u, 900u}) {
                std::vector<std::string> names;
                // At most the 127 characters a record holds with its terminator.
                while (names.size() < size)
                    names.push_back(randomName(random, names).substr(0, 127));
                ASSERT_EQ(keptList(names, &path), expectedOrder(names)) << seed << " " << size;
            }
        }
    }
    EXPECT_EQ(paths, packingPathsOfThisProcessor());
}

// One whole list of the most names a list holds, with ties, case variants,
// empty names, long shared prefixes and names that differ past their 24th
// character, against the oracle's comb sort (written in this file, not the
// library's), name by name, by each packing path this machine runs.
TEST(HostDefinitionOrder, AWholeListOf32767NamesEqualsTheOracle) {
    using ordering::PackingPath;
    std::mt19937 random(32767);
    std::vector<std::string> names;
    while (names.size() < static_cast<size_t>(kMaxListRecords)) {
        switch (random() % 8) {
            case 0: {  // a prefix of an earlier name, or the name itself again
                const std::string& earlier = names.empty() ? "x" : names[random() % names.size()];
                names.push_back(earlier.substr(0, random() % (earlier.size() + 1)));
                break;
            }
            case 1:  // the same 30 characters, then a difference past the 24th
                names.push_back(std::string("shared-prefix-of-thirty-chars-") +
                                std::to_string(random() % 5000));
                break;
            default:
                // At most the 127 characters a record holds with its terminator.
                names.push_back(randomName(random, names).substr(0, 127));
        }
    }
    const std::vector<std::string> expected = expectedOrder(names);
    for (const PackingPath path : {PackingPath::bitExtract, PackingPath::loop}) {
        if (!ordering::packingPathRuns(path)) continue;
        const std::vector<std::string> got = keptList(names, &path);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i])
                << "at " << i << (path == PackingPath::loop ? " (loop)" : "");
        }
    }
}

}  // namespace
}  // namespace tvbase
