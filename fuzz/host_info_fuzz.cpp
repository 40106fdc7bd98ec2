// The host information list: a Count (plain or named) against whatever a server
// may send, then Data pages of sizes the input chooses.
#include <cstring>
#include <vector>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    const int16_t level = static_cast<int16_t>(stream.take16());
    uint8_t page = 0, named = 0;
    stream.take(&page);
    stream.take(&named);
    const int16_t pageSize = static_cast<int16_t>(page % 12);
    // Two bits choose among three cases: 0 passes null, 1 an empty name, and both 2 and 3 a real
    // one.
    const char* name = (named & 3) == 0 ? nullptr : (named & 3) == 1 ? "" : "group-a";
    int16_t count = -1;
    int32_t code = 0;
    if (tvbase_GetVBHostInfCount(3, "fuzz", level, &code, &count, name) == 1) {
        if (count < 0) __builtin_trap();
    } else if (code == 0) {
        __builtin_trap();
    }
    // The extra last entry is a guard: it keeps its 0x5A fill unless a Data call writes past the
    // page it was given.
    std::vector<HostInfoEntry> entries(static_cast<size_t>(pageSize) + 1);
    std::memset(entries.data(), 0x5A, entries.size() * sizeof(HostInfoEntry));
    // The bound includes count itself, so a page starting just past the last entry is asked for
    // too: with 20 entries and pages of 10, the indexes are 0, 10 and 20. A failed Count still
    // gets the page at 0.
    for (int index = 0; index <= (count > 0 ? count : 0); index += pageSize > 0 ? pageSize : 1) {
        int16_t delivered = -1;
        if (tvbase_GetVBHostInfData(entries.data(), pageSize, static_cast<int16_t>(index), &delivered) != 1) {
            __builtin_trap();
        }
        if (delivered < 0 || delivered > pageSize) __builtin_trap();
        if (entries[static_cast<size_t>(pageSize)].text1[0] != 0x5A) __builtin_trap();
        for (int i = 0; i < delivered; ++i) {
            const HostInfoEntry& e = entries[i];
            if (e.state > 2 || strnlen(e.text1, sizeof e.text1) == sizeof e.text1 ||
                strnlen(e.text2, sizeof e.text2) == sizeof e.text2 ||
                strnlen(e.text3, sizeof e.text3) == sizeof e.text3) {
                __builtin_trap();
            }
        }
        // An empty page can never advance through the list, so one call is enough.
        if (pageSize == 0) break;
    }
    return 0;
}
