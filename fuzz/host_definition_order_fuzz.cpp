// The host definition list's fast order, and the library's compare-by-compare
// fallback, against the list's rules written out here on their own (the comb
// sort with its gap rule, the "DEFAULT" rule, the 24-character bound), on names
// the input makes: each a length byte, then that many bytes (a small alphabet
// when the length byte's top bit is set, so that equal and case-equal names,
// hyphens, apostrophes and empty names turn up often; any bytes otherwise), or
// 0xFF and a byte that picks a spelling of "DEFAULT".
// The input's length chooses the packing path, so that both are fuzzed on one
// machine.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "queries/name_order.h"
#include "queries/record_block.h"
#include "tvbase.h"

namespace {

constexpr char kAlphabet[] = "aAbBzZ09-'_. ~\xC9\xE9\xC6\xE6\x8C\x9C\xDF\xAD\x01\x96";
// A length byte of 0xFF stands for one of these, picked by the byte after it.
constexpr const char* kDefaults[] = {"DEFAULT",  "default",      "Default",        "DE-FAULT",
                                     "DEFAULT'", "DEFAULTS",     "DEFAULT\xAD",    "DE\x01" "FAULT",
                                     "D\xC9" "FAULT"};

// The list's rules, shared with no code of the library's but the compare of two
// names: comb sort (the gap shrinks by 10/13, rounded down; 0 becomes 1, 9 and
// 10 become 11; an empty name is never out of order), then the first name equal
// to "DEFAULT" moves to the front unless the first already is, then each name
// is cut to 24 characters. A single name is kept as it came.
std::vector<std::string> orderedByTheRules(std::vector<std::string> names) {
    const size_t count = names.size();
    if (count < 2) return names;
    auto greater = [](const std::string& a, const std::string& b) {
        return !a.empty() && !b.empty() && tvbase::platform::compareNoCase(a.c_str(), b.c_str()) > 0;
    };
    size_t gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (size_t i = 0; i + gap < count; ++i) {
            if (greater(names[i], names[i + gap])) {
                std::swap(names[i], names[i + gap]);
                swapped = true;
            }
        }
    }
    auto isDefault = [](const std::string& name) {
        return tvbase::platform::compareNoCase(name.c_str(), "DEFAULT") == 0;
    };
    if (!isDefault(names[0])) {
        for (size_t k = 1; k < count; ++k) {
            if (isDefault(names[k])) {
                std::string moved = std::move(names[k]);
                for (size_t j = k; j > 0; --j) names[j] = std::move(names[j - 1]);
                names[0] = std::move(moved);
                break;
            }
        }
    }
    for (std::string& name : names) name.resize(std::min<size_t>(name.size(), 24));
    return names;
}

std::vector<std::string> namesOf(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && names.size() < 4096) {
        const uint8_t head = data[at++];
        if (head == 0xFF && at < size) {
            names.emplace_back(kDefaults[data[at++] % (sizeof kDefaults / sizeof kDefaults[0])]);
            continue;
        }
        const size_t length = std::min<size_t>(head & 0x7F, size - at);
        std::string name;
        for (size_t i = 0; i < length; ++i) {
            const uint8_t byte = data[at + i];
            name += (head & 0x80) != 0 ? kAlphabet[byte % (sizeof kAlphabet - 1)]
                                       : static_cast<char>(byte);
        }
        at += length;
        names.push_back(name.substr(0, std::strlen(name.c_str())));
    }
    return names;
}

std::vector<std::string> readBack(const tvbase::RecordBlock& block) {
    std::vector<HostDefinitionName> slots(static_cast<size_t>(block.count()));
    block.copyOut(0, block.count(), slots.data(), sizeof(HostDefinitionName));
    std::vector<std::string> names;
    for (const HostDefinitionName& slot : slots) {
        const size_t length = strnlen(slot.name, sizeof slot.name);
        if (length == sizeof slot.name) __builtin_trap();
        for (size_t b = length; b < sizeof slot.name; ++b) {
            if (slot.name[b] != 0) __builtin_trap();
        }
        names.emplace_back(slot.name, length);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> names = namesOf(data, size);
    tvbase::HostDefinitionGather gather;
    using tvbase::ordering::PackingPath;
    const bool extract =
        (size & 1) != 0 && tvbase::ordering::packingPathRuns(PackingPath::bitExtract);
    gather.usePackingPath(extract ? PackingPath::bitExtract : PackingPath::loop);
    if (!gather.reserve(static_cast<int32_t>(names.size()))) return 0;
    tvbase::RecordBlock whole(sizeof(HostDefinitionName));
    if (!whole.reserve(static_cast<int32_t>(names.size()))) return 0;
    for (const std::string& name : names) {
        // What follows a terminator on the wire is not the name's.
        uint8_t wire[sizeof(HostDefinitionName)];
        std::memset(wire, 0xC3, sizeof wire);
        std::memcpy(wire, name.data(), name.size());
        wire[name.size()] = 0;
        gather.take(wire, 1);
        std::memcpy(whole.append(), name.data(), name.size());
    }
    tvbase::RecordBlock kept(sizeof(HostDefinitionName));
    if (!gather.store(kept)) return 0;
    if (names.size() >= 2 && !tvbase::orderHostDefinitionsPlainly(whole)) return 0;
    const std::vector<std::string> expected = orderedByTheRules(names);
    if (readBack(kept) != expected) __builtin_trap();
    if (readBack(whole) != expected) __builtin_trap();
    return 0;
}
