// The environment query against whatever a server may send.
#include <cstring>

#include "fuzz_stream.h"
#include "tvbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvbase::fuzz::FuzzStream stream(data, size);
    const int16_t level = static_cast<int16_t>(stream.take16());
    EnvironmentRecord record;
    std::memset(&record, 0xA5, sizeof record);
    EnvironmentRecord before = record;
    int32_t code = 0;
    if (tvbase_EnvServer(3, "fuzz", level, &code, &record) == 1) {
        if (record.flagBit0 > 1 || record.flagBit1 > 1) __builtin_trap();
        for (uint8_t byte : record.reserved) {
            if (byte != 0) __builtin_trap();
        }
    } else if (code == 0 || std::memcmp(&record, &before, sizeof record) != 0) {
        __builtin_trap();  // a failure says why and leaves the record alone
    }
    return 0;
}
