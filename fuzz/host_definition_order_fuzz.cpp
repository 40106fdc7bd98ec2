// The host definition list's fast order against the plain comb sort, on names the
// input makes: each a length byte, then that many bytes (a small alphabet when
// the length byte's top bit is set, so that equal and case-equal names, hyphens,
// apostrophes and empty names turn up often; any bytes otherwise). The input's
// length chooses the packing path, so that both are fuzzed on one machine.
#include <cstring>
#include <string>
#include <vector>

#include "queries/name_order.h"
#include "queries/record_block.h"
#include "tvbase.h"

namespace {

constexpr char kAlphabet[] = "aAbBzZ09-'_. ~";

std::vector<std::string> namesOf(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && names.size() < 4096) {
        const uint8_t head = data[at++];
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
    if (!gather.keep(kept)) return 0;
    if (names.size() >= 2 && !tvbase::orderHostDefinitionsPlainly(whole)) return 0;
    if (readBack(kept) != readBack(whole)) __builtin_trap();
    return 0;
}
