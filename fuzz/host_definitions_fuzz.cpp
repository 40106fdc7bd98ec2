// The host definition list: a Count against whatever a server may send, then Data
// pages of sizes the input chooses, as a caller would ask for them.
#include <cstring>
#include <vector>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    const int16_t level = static_cast<int16_t>(stream.take16());
    uint8_t page = 0;
    stream.take(&page);
    const int16_t pageSize = static_cast<int16_t>(page % 40);
    int16_t count = -1;
    int32_t code = 0;
    if (tvbase_GetVBHostDefCount(3, "fuzz", level, &code, &count) == 1) {
        if (count < 0) __builtin_trap();
    } else if (code == 0) {
        __builtin_trap();
    }
    // Page through whatever is kept now (also after a failed Count, or with no
    // list at all), one slot more than asked for to catch a write past the page.
    std::vector<HostDefinitionName> slots(static_cast<size_t>(pageSize) + 1);
    std::memset(slots.data(), 0x5A, slots.size() * sizeof(HostDefinitionName));
    for (int index = 0; index <= (count > 0 ? count : 0); index += pageSize > 0 ? pageSize : 1) {
        int16_t delivered = -1;
        if (tvbase_GetVBHostDefData(slots.data(), pageSize, static_cast<int16_t>(index), &delivered) != 1) {
            __builtin_trap();
        }
        if (delivered < 0 || delivered > pageSize) __builtin_trap();
        if (slots[static_cast<size_t>(pageSize)].name[0] != 0x5A) __builtin_trap();
        for (int i = 0; i < delivered; ++i) {
            if (strnlen(slots[i].name, sizeof slots[i].name) >= sizeof slots[i].name) __builtin_trap();
        }
        if (pageSize == 0) break;
    }
    return 0;
}
